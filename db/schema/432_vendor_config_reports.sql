-- The configuration tables of the single-sheet reports that fold or total their rows or
-- run a procedure first (trunk group radios, cell locations, directed retry lists, SS
-- flags, channels, channel-set plans, CDMA neighbour lists, channel elements, DCC/MAC and
-- dynamic power), and the procedures of hrx_cfg_reports that fill those reports' result
-- tables for the cells and antennas of hrx_cfg_scenario_tmp. Keys as in
-- 430_vendor_config.sql: system, ECP and cell local numbers; instance_id is the row's own
-- instance (an antenna, with its cell in cell_instance_id, or a cell).

-- hrx_cfg_trunk_group: each antenna's DCS and its three trunk groups.
CREATE TABLE IF NOT EXISTS hrx_cfg_trunk_group (
    system_id        integer,
    ecp              integer,
    cell             integer,
    antenna          integer,
    sg               integer,
    cell_instance_id integer,
    instance_id      integer PRIMARY KEY,
    dcs              integer,
    tg_amps          integer,
    tg_tdma          integer,
    tg_tdma_pp       integer
);

-- hrx_cfg_radio: each radio (vrno) of a cell on its antenna, with its technology ('amps',
-- 'tdma', 'dcch': a DCCH time slot), its state ('e' equipped, 'g' growth, 'u'
-- unequipped) and where it sits (frame, shelf, slot).
CREATE TABLE IF NOT EXISTS hrx_cfg_radio (
    system_id           integer,
    ecp                 integer,
    cell                integer,
    cell_instance_id    integer,
    antenna_instance_id integer,
    vrno                integer,
    tech                varchar(8),
    stat                char(1),
    fr                  integer,
    shlf                integer,
    slt                 integer
);
CREATE INDEX IF NOT EXISTS hrx_cfg_radio_antenna ON hrx_cfg_radio (antenna_instance_id);
CREATE INDEX IF NOT EXISTS hrx_cfg_radio_key ON hrx_cfg_radio (cell_instance_id, vrno);

-- hrx_cfg_cell_location: each cell's position (decimal degrees), base elevation and radius.
CREATE TABLE IF NOT EXISTS hrx_cfg_cell_location (
    instance_id integer PRIMARY KEY,
    system_id   integer,
    ecp         integer,
    cell        integer,
    latitude    double precision,
    longitude   double precision,
    elevation   integer,
    radius      integer
);

-- hrx_cfg_antenna_height: each antenna's number within its cell (0-6) and height.
CREATE TABLE IF NOT EXISTS hrx_cfg_antenna_height (
    instance_id      integer PRIMARY KEY,
    cell_instance_id integer,
    antenna          integer,
    height           integer
);
CREATE INDEX IF NOT EXISTS hrx_cfg_antenna_height_cell ON hrx_cfg_antenna_height (cell_instance_id);

-- hrx_cfg_retry_list: each physical antenna's last-try code and DCCH flag with one row per
-- directed retry list entry (seq from 1): a cell or channel text and its setup face.
CREATE TABLE IF NOT EXISTS hrx_cfg_retry_list (
    system_id        integer,
    ecp              integer,
    cell             integer,
    cell_instance_id integer,
    cell_label       varchar(16),
    antenna          integer,
    instance_id      integer,
    antenna_label    varchar(16),
    last_try         varchar(8),
    dcch_ltc         varchar(8),
    seq              integer,
    entry            varchar(16),
    face             varchar(4)
);
CREATE INDEX IF NOT EXISTS hrx_cfg_retry_list_instance ON hrx_cfg_retry_list (instance_id);

-- hrx_cfg_ss_flags: each cell's strongest-server (ss) and server-only (so) flags of SG 0
-- and 1 (0 off, else on) and its locate timers.
CREATE TABLE IF NOT EXISTS hrx_cfg_ss_flags (
    instance_id integer PRIMARY KEY,
    system_id   integer,
    ecp         integer,
    cell        integer,
    ss0         integer,
    so0         integer,
    ss1         integer,
    so1         integer,
    vrlti       varchar(8),
    ploctm      varchar(8),
    ploctmd     varchar(8)
);

-- hrx_cfg_channel: each channel of a cell's antenna, with the radio (vrno) that carries it
-- and its three time-slot groups (t1..t3: trunk group, member, DVCC, DCA, LAC, DCCH).
CREATE TABLE IF NOT EXISTS hrx_cfg_channel (
    system_id           integer,
    ecp                 integer,
    cell                integer,
    cell_instance_id    integer,
    antenna             integer,
    sg                  integer,
    antenna_instance_id integer,
    channel             integer,
    flca                varchar(8),
    sat                 varchar(8),
    stat                varchar(8),
    con                 varchar(8),
    ctype               varchar(8),
    mpc                 varchar(8),
    micro_cell          varchar(8),
    lrn                 varchar(8),
    vrno                integer,
    dcs                 integer,
    ace                 varchar(8),
    tr_ant              varchar(8),
    tpp_tm              varchar(8),
    t1_tg varchar(8), t1_tm varchar(8), t1_dvcc varchar(8), t1_dca varchar(8), t1_lac varchar(8), t1_dcch varchar(8),
    t2_tg varchar(8), t2_tm varchar(8), t2_dvcc varchar(8), t2_dca varchar(8), t2_lac varchar(8), t2_dcch varchar(8),
    t3_tg varchar(8), t3_tm varchar(8), t3_dvcc varchar(8), t3_dca varchar(8), t3_lac varchar(8), t3_dcch varchar(8),
    k9xr_mod            varchar(8),
    tech                varchar(8)
);
CREATE INDEX IF NOT EXISTS hrx_cfg_channel_cell ON hrx_cfg_channel (cell_instance_id);

-- Channel-set plans and their sets (hrx_cfg_chanset_chan: the channels of each set);
-- hrx_cfg_antenna_chanset: which sets of a plan each antenna uses.
CREATE TABLE IF NOT EXISTS hrx_cfg_chanset_plan (
    plan_id   integer PRIMARY KEY,
    plan_name varchar(64)
);
CREATE TABLE IF NOT EXISTS hrx_cfg_chanset (
    plan_id  integer,
    set_id   integer,
    set_name varchar(32),
    spectrum varchar(16),
    PRIMARY KEY (plan_id, set_id)
);
CREATE TABLE IF NOT EXISTS hrx_cfg_chanset_chan (
    plan_id integer,
    set_id  integer,
    channel integer,
    PRIMARY KEY (plan_id, set_id, channel)
);
CREATE INDEX IF NOT EXISTS hrx_cfg_chanset_chan_channel ON hrx_cfg_chanset_chan (plan_id, channel);
CREATE TABLE IF NOT EXISTS hrx_cfg_antenna_chanset (
    system_id        integer,
    ecp              integer,
    cell             integer,
    cell_instance_id integer,
    antenna          integer,
    sg               integer,
    instance_id      integer,
    plan_id          integer,
    set_id           integer
);
CREATE INDEX IF NOT EXISTS hrx_cfg_antenna_chanset_cell ON hrx_cfg_antenna_chanset (cell_instance_id, plan_id);

-- hrx_cfg_cdma_nbr_position: each CDMA cell sector's neighbour lists (list_no 0 the
-- principal list, 1 and 2 the alternates), one row per position (named hrx_cfg_cdma_nbr
-- before that name went to the CDMA neighbour audit's population table).
DO $$ BEGIN PERFORM cvcompat.rename_permanent_table('hrx_cfg_cdma_nbr', 'hrx_cfg_cdma_nbr_position'); END $$;
CREATE TABLE IF NOT EXISTS hrx_cfg_cdma_nbr_position (
    system_id        integer,
    ecp              integer,
    cell             integer,
    cell_instance_id integer,
    sector           integer,
    list_no          integer,
    position         integer,
    nbr_ecp          integer,
    nbr_cell         integer,
    nbr_sector       integer
);
CREATE INDEX IF NOT EXISTS hrx_cfg_cdma_nbr_position_cell
    ON hrx_cfg_cdma_nbr_position (cell_instance_id);

-- hrx_cfg_channel_element: the CDMA channel-element boards of a cell with their element
-- counts and state.
CREATE TABLE IF NOT EXISTS hrx_cfg_channel_element (
    system_id        integer,
    ecp              integer,
    cell             integer,
    cell_instance_id integer,
    board            integer,
    ce_count         integer,
    ce_in_service    integer,
    status           varchar(8)
);
CREATE INDEX IF NOT EXISTS hrx_cfg_channel_element_cell ON hrx_cfg_channel_element (cell_instance_id);

-- hrx_cfg_dcc_mac: each antenna's DCC and power codes; tvral_* hold -1 or -2 when not set,
-- amp the amplifier code 0-3.
CREATE TABLE IF NOT EXISTS hrx_cfg_dcc_mac (
    system_id        integer,
    ecp              integer,
    cell             integer,
    cell_instance_id integer,
    antenna          integer,
    sg               integer,
    instance_id      integer PRIMARY KEY,
    dcc              integer,
    cmac             integer,
    csac             integer,
    wfom             integer,
    vmac             integer,
    dmac             integer,
    vral_sg0         integer,
    vral_sg1         integer,
    tvral_sg0        integer,
    tvral_sg1        integer,
    amp              integer,
    setup            integer,
    chnl             integer,
    dvcc             varchar(8)
);

-- hrx_cfg_dynpwr: each antenna's dynamic power settings: cell (c_), mobile (m_) and TDMA
-- (t_) power control (the *pcf codes: 0 off, 1 attenuation, 2 full), VRAL and BER.
CREATE TABLE IF NOT EXISTS hrx_cfg_dynpwr (
    system_id        integer,
    ecp              integer,
    cell             integer,
    cell_instance_id integer,
    antenna          integer,
    sg               integer,
    instance_id      integer PRIMARY KEY,
    cmac             integer,
    c_cpcf           varchar(8),
    c_wind           integer,
    c_trgt           integer,
    c_slope          integer,
    vral_sg0         integer,
    vral_sg1         integer,
    m_mpcf           varchar(8),
    m_wind           integer,
    m_trgt           integer,
    m_slope          integer,
    vmac             integer,
    t_mpcf           varchar(8),
    t_wind           integer,
    t_trgt           integer,
    t_slope          integer,
    t_vral_sg0       integer,
    t_vral_sg1       integer,
    ber_state        varchar(8),
    ber_hthres       integer,
    ber_lthres       integer
);

-- The result tables of the procedures below: temporary tables of the connection, emptied
-- at commit, made by this file's session step.
CREATE OR REPLACE FUNCTION cvcompat.session_init_432() RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    CREATE TEMP TABLE IF NOT EXISTS hrx_cr_trunkgroup_tmp (
        ecp integer, cell integer, cell_instance_id integer, antenna integer, sg integer,
        instance_id integer, dcs integer, tg_amps integer, tg_tdma integer,
        tg_tdma_pp integer, total_eqpt integer, amps_eqpt integer, tdma_eqpt integer,
        dcch_eqpt integer, amps_grwth integer, tdma_grwth integer, amps_uneq integer,
        tdma_uneq integer) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cr_channellist_tmp (
        channel integer, flca varchar(8), sat varchar(8), stat varchar(8), con varchar(8),
        ctype varchar(8), mpc varchar(8), ecp integer, cell integer,
        cell_instance_id integer, antenna integer, sg integer, antenna_instance_id integer,
        micro_cell varchar(8), lrn varchar(8), vrno integer, dcs integer, ace varchar(8),
        fr integer, shlf integer, slt integer, tr_ant varchar(8), tpp_tm varchar(8),
        t1_tg varchar(8), t1_tm varchar(8), t1_dvcc varchar(8), t1_dca varchar(8),
        t1_lac varchar(8), t1_dcch varchar(8), t2_tg varchar(8), t2_tm varchar(8),
        t2_dvcc varchar(8), t2_dca varchar(8), t2_lac varchar(8), t2_dcch varchar(8),
        t3_tg varchar(8), t3_tm varchar(8), t3_dvcc varchar(8), t3_dca varchar(8),
        t3_lac varchar(8), t3_dcch varchar(8), k9xr_mod varchar(8), tech varchar(8))
        ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cr_chansetus_tmp (
        ecp integer, cell integer, cell_instance_id integer, antenna integer, sg integer,
        instance_id integer, spectrum varchar(16), set_name varchar(32))
        ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cr_cdmace_tmp (
        ecp integer, cell integer, cell_instance_id integer, board integer,
        ce_count integer, ce_in_service integer, status varchar(8)) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cr_dcc_tmp (LIKE hrx_cfg_dcc_mac) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cr_dynpwr_tmp (LIKE hrx_cfg_dynpwr) ON COMMIT DELETE ROWS;
END
$$;

INSERT INTO cvcompat.session_init_steps (step, ord) VALUES ('session_init_432', 432)
    ON CONFLICT (step) DO NOTHING;

-- Each procedure empties its result table and fills it for the scenario table's
-- instances (which may list an instance more than once).

-- The trunk groups of the scenario's antennas with their radios counted by technology
-- and state.
CREATE OR REPLACE FUNCTION hrx_cfg_reports.cr_cp_trunkgroup() RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM hrx_cr_trunkgroup_tmp;
    INSERT INTO hrx_cr_trunkgroup_tmp
    SELECT t.ecp, t.cell, t.cell_instance_id, t.antenna, t.sg, t.instance_id, t.dcs,
           t.tg_amps, t.tg_tdma, t.tg_tdma_pp,
           count(r.vrno) FILTER (WHERE r.stat = 'e'),
           count(r.vrno) FILTER (WHERE r.stat = 'e' AND r.tech = 'amps'),
           count(r.vrno) FILTER (WHERE r.stat = 'e' AND r.tech = 'tdma'),
           count(r.vrno) FILTER (WHERE r.stat = 'e' AND r.tech = 'dcch'),
           count(r.vrno) FILTER (WHERE r.stat = 'g' AND r.tech = 'amps'),
           count(r.vrno) FILTER (WHERE r.stat = 'g' AND r.tech = 'tdma'),
           count(r.vrno) FILTER (WHERE r.stat = 'u' AND r.tech = 'amps'),
           count(r.vrno) FILTER (WHERE r.stat = 'u' AND r.tech = 'tdma')
      FROM hrx_cfg_trunk_group t
      LEFT JOIN hrx_cfg_radio r ON r.antenna_instance_id = t.instance_id
     WHERE t.instance_id IN (SELECT s.instance_id FROM hrx_cfg_scenario_tmp s)
     GROUP BY t.ecp, t.cell, t.cell_instance_id, t.antenna, t.sg, t.instance_id, t.dcs,
              t.tg_amps, t.tg_tdma, t.tg_tdma_pp;
END
$$;

-- The channels of the scenario's cells with the frame, shelf and slot of their radio.
CREATE OR REPLACE FUNCTION hrx_cfg_reports.cr_cl_channellist() RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM hrx_cr_channellist_tmp;
    INSERT INTO hrx_cr_channellist_tmp
    SELECT c.channel, c.flca, c.sat, c.stat, c.con, c.ctype, c.mpc, c.ecp, c.cell,
           c.cell_instance_id, c.antenna, c.sg, c.antenna_instance_id, c.micro_cell, c.lrn,
           c.vrno, c.dcs, c.ace, r.fr, r.shlf, r.slt, c.tr_ant, c.tpp_tm,
           c.t1_tg, c.t1_tm, c.t1_dvcc, c.t1_dca, c.t1_lac, c.t1_dcch,
           c.t2_tg, c.t2_tm, c.t2_dvcc, c.t2_dca, c.t2_lac, c.t2_dcch,
           c.t3_tg, c.t3_tm, c.t3_dvcc, c.t3_dca, c.t3_lac, c.t3_dcch, c.k9xr_mod, c.tech
      FROM hrx_cfg_channel c
      LEFT JOIN LATERAL (SELECT x.fr, x.shlf, x.slt FROM hrx_cfg_radio x
                          WHERE x.cell_instance_id = c.cell_instance_id AND x.vrno = c.vrno
                          LIMIT 1) r ON true
     WHERE c.cell_instance_id IN (SELECT s.instance_id FROM hrx_cfg_scenario_tmp s);
END
$$;

-- The channel sets of the plan that the scenario cells' antennas use.
CREATE OR REPLACE FUNCTION hrx_cfg_reports.cr_cl_channelsetus(p_plan integer) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM hrx_cr_chansetus_tmp;
    INSERT INTO hrx_cr_chansetus_tmp
    SELECT a.ecp, a.cell, a.cell_instance_id, a.antenna, a.sg, a.instance_id, s.spectrum,
           s.set_name
      FROM hrx_cfg_antenna_chanset a
      JOIN hrx_cfg_chanset s ON s.plan_id = a.plan_id AND s.set_id = a.set_id
     WHERE a.plan_id = p_plan
       AND a.cell_instance_id IN (SELECT t.instance_id FROM hrx_cfg_scenario_tmp t);
END
$$;

-- The channel elements of the scenario's series II cells.
CREATE OR REPLACE FUNCTION hrx_cfg_reports.cr_cp_cdmace() RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM hrx_cr_cdmace_tmp;
    INSERT INTO hrx_cr_cdmace_tmp
    SELECT e.ecp, e.cell, e.cell_instance_id, e.board, e.ce_count, e.ce_in_service, e.status
      FROM hrx_cfg_channel_element e
      JOIN hrx_ent_cell c ON c.instance_id = e.cell_instance_id AND c.cell_series = 2
     WHERE e.cell_instance_id IN (SELECT t.instance_id FROM hrx_cfg_scenario_tmp t);
END
$$;

-- The DCC/MAC rows of the scenario's antennas.
CREATE OR REPLACE FUNCTION hrx_cfg_reports.cr_cp_dcc() RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM hrx_cr_dcc_tmp;
    INSERT INTO hrx_cr_dcc_tmp
    SELECT d.* FROM hrx_cfg_dcc_mac d
     WHERE d.instance_id IN (SELECT t.instance_id FROM hrx_cfg_scenario_tmp t);
END
$$;

-- The dynamic power rows of the scenario's antennas.
CREATE OR REPLACE FUNCTION hrx_cfg_reports.cr_cp_dynpwr() RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM hrx_cr_dynpwr_tmp;
    INSERT INTO hrx_cr_dynpwr_tmp
    SELECT d.* FROM hrx_cfg_dynpwr d
     WHERE d.instance_id IN (SELECT t.instance_id FROM hrx_cfg_scenario_tmp t);
END
$$;
