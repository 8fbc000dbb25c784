-- The vendor's configuration tables that the study program and the configuration reports
-- read: one snapshot row per equipped item, keyed by system, ECP and cell; yes/no and state
-- flags are single characters ('e' equipped, 'n' no, 'y' yes). The equipment tables have
-- no key: the snapshot may repeat a row, and the readers select distinct rows. The
-- per-instance tables at the end hold one row per instance, since their readers outer-join
-- them to the instances (a second row would repeat the instance).
--
-- hrx_cfg_rdtk_ctm: the analogue and digital channels of each voice LAF (its instance id
-- vlaf_inst_id), with the radio (vrno) that carries the channel, its technology text as
-- the vendor writes it ("amps", "tdma" ...), equipage state and ACE flag.
CREATE TABLE IF NOT EXISTS hrx_cfg_rdtk_ctm (
    vlaf_inst_id integer,
    vrchnl       integer,
    vrno         integer,
    vrtech       varchar(16),
    stat         char(1),
    ace          char(1),
    system_id    integer,
    ecp          integer,
    cell         integer
);
CREATE INDEX IF NOT EXISTS hrx_cfg_rdtk_ctm_vlaf ON hrx_cfg_rdtk_ctm (vlaf_inst_id);

-- hrx_cfg_ctm_info: each radio of a cell with its voice radio group, time slot, member
-- number (tm; 0 when the radio carries no member) and DCA flag.
CREATE TABLE IF NOT EXISTS hrx_cfg_ctm_info (
    system_id integer,
    ecp       integer,
    cell      integer,
    vrg       integer,
    vrno      integer,
    ts        integer,
    tm        integer,
    dcaact    char(1)
);
CREATE INDEX IF NOT EXISTS hrx_cfg_ctm_info_radio ON hrx_cfg_ctm_info (system_id, ecp, cell, vrno);
-- The DCA look-up of the channel assignment report: one radio's time slot 0.
CREATE INDEX IF NOT EXISTS hrx_cfg_ctm_info_key
    ON hrx_cfg_ctm_info (system_id, ecp, cell, vrg, vrno, ts);

-- hrx_cfg_tmrdtk_carrier: the digital carriers of each voice LAF by microcell, with the
-- channel, radio and the carrier's member number (ltm) and ACE flag.
CREATE TABLE IF NOT EXISTS hrx_cfg_tmrdtk_carrier (
    vlaf_inst_id integer,
    vrchnl       integer,
    vrno         integer,
    ltm          integer,
    ace          char(1),
    system_id    integer,
    ecp          integer,
    cell         integer,
    microcell    integer,
    carrier      integer
);
CREATE INDEX IF NOT EXISTS hrx_cfg_tmrdtk_carrier_vlaf ON hrx_cfg_tmrdtk_carrier (vlaf_inst_id);

-- hrx_cfg_tmrdtk_car_ts: the time slots of each carrier, with their state and member number.
CREATE TABLE IF NOT EXISTS hrx_cfg_tmrdtk_car_ts (
    stat      char(1),
    tm        integer,
    system_id integer,
    ecp       integer,
    cell      integer,
    microcell integer,
    vrno      integer,
    carrier   integer
);
CREATE INDEX IF NOT EXISTS hrx_cfg_tmrdtk_car_ts_carrier
    ON hrx_cfg_tmrdtk_car_ts (system_id, ecp, cell, microcell, vrno, carrier);

-- hrx_cfg_cell: each cell's radio technology text (fr0tech; "rcs..." for a Kivarro cell).
CREATE TABLE IF NOT EXISTS hrx_cfg_cell (
    instance_id integer PRIMARY KEY,
    system_id   integer,
    ecp         integer,
    cell        integer,
    fr0tech     varchar(16)
);

-- hrx_cfg_ceqsu2: each cell's setup value (dsetup).
CREATE TABLE IF NOT EXISTS hrx_cfg_ceqsu2 (
    instance_id integer PRIMARY KEY,
    system_id   integer,
    ecp         integer,
    cell        integer,
    dsetup      varchar(16)
);

-- hrx_cfg_fci: each voice LAF's (instance_id) face of its antenna, with the sequence
-- flags of its analogue (seqth) and digital (seqth_t) channels.
CREATE TABLE IF NOT EXISTS hrx_cfg_fci (
    instance_id integer PRIMARY KEY,
    system_id   integer,
    ecp         integer,
    cell        integer,
    antenna     integer,
    seqth       char(1),
    seqth_t     char(1)
);

-- The configuration reports' own objects. hrx_cfg_reports holds the audits' procedures
-- (later families add theirs).
CREATE SCHEMA IF NOT EXISTS hrx_cfg_reports;

-- hrx_ent_cell: each cell instance's equipment series.
CREATE TABLE IF NOT EXISTS hrx_ent_cell (
    instance_id integer PRIMARY KEY,
    cell_series integer
);

-- hrx_cfg_ecp_load: when each ECP's (instance_id) configuration data was loaded; the
-- scenario header prints the latest.
CREATE TABLE IF NOT EXISTS hrx_cfg_ecp_load (
    instance_id integer,
    load_time   timestamp(0)
);
CREATE INDEX IF NOT EXISTS hrx_cfg_ecp_load_instance ON hrx_cfg_ecp_load (instance_id);

-- The table reports' configuration rows: the keys (system, ECP, cell, antenna, SG), the
-- instance the row belongs to (a cell, or an antenna with its cell in cell_instance_id),
-- then the values in the order of the report's headings.
CREATE TABLE IF NOT EXISTS hrx_cfg_dcs_generic (
    system_id        integer,
    ecp              integer,
    cell             integer,
    instance_id      integer,
    generic          varchar(16),
    cell_type        varchar(16),
    fr0              varchar(16),
    fr1              varchar(16),
    fr2              varchar(16),
    fr3              varchar(16),
    fr4              varchar(16),
    fr5              varchar(16),
    status           varchar(16),
    dcs              integer
);
CREATE INDEX IF NOT EXISTS hrx_cfg_dcs_generic_instance ON hrx_cfg_dcs_generic (instance_id);

CREATE TABLE IF NOT EXISTS hrx_cfg_fgdiff (
    system_id        integer,
    ecp              integer,
    cell             integer,
    instance_id      integer,
    fgdiff_rssu      integer,
    fgdiff_db        numeric(6,1)
);
CREATE INDEX IF NOT EXISTS hrx_cfg_fgdiff_instance ON hrx_cfg_fgdiff (instance_id);

CREATE TABLE IF NOT EXISTS hrx_cfg_setup_channel (
    system_id        integer,
    ecp              integer,
    cell             integer,
    antenna          integer,
    cell_instance_id integer,
    instance_id      integer,
    dcc              integer,
    setup_channel    integer,
    dcch_channel     integer,
    dvcc             varchar(8)
);
CREATE INDEX IF NOT EXISTS hrx_cfg_setup_channel_instance ON hrx_cfg_setup_channel (instance_id);

-- Renames the permanent table old_name, and its indexes named old_name_..., to new_name
-- once: in a database made before the rename (old there, new not). The later temporary
-- tables under old names are not touched.
CREATE OR REPLACE FUNCTION cvcompat.rename_permanent_table(old_name text, new_name text)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
    owner_schema name;
    ix record;
BEGIN
    SELECT n.nspname INTO owner_schema FROM pg_class c
      JOIN pg_namespace n ON n.oid = c.relnamespace
     WHERE c.relname = old_name AND c.relkind = 'r' AND c.relpersistence = 'p';
    IF owner_schema IS NULL OR EXISTS (SELECT 1 FROM pg_class c WHERE c.relname = new_name
                                          AND c.relpersistence = 'p') THEN
        RETURN;
    END IF;
    EXECUTE format('ALTER TABLE %I.%I RENAME TO %I', owner_schema, old_name, new_name);
    FOR ix IN SELECT i.relname FROM pg_index x JOIN pg_class i ON i.oid = x.indexrelid
               JOIN pg_class t ON t.oid = x.indrelid JOIN pg_namespace n ON n.oid = t.relnamespace
              WHERE t.relname = new_name AND n.nspname = owner_schema
                AND left(i.relname, length(old_name) + 1) = old_name || '_' LOOP
        EXECUTE format('ALTER INDEX %I.%I RENAME TO %I', owner_schema, ix.relname,
                       new_name || substr(ix.relname, length(old_name) + 1));
    END LOOP;
END
$$;

-- hrx_cfg_maho_settings: the MAHO list settings of each antenna face, as the MAHO list
-- report shows them (named hrx_cfg_maho_list before that name went to the MAHO audit's
-- population table).
DO $$ BEGIN PERFORM cvcompat.rename_permanent_table('hrx_cfg_maho_list', 'hrx_cfg_maho_settings'); END $$;
CREATE TABLE IF NOT EXISTS hrx_cfg_maho_settings (
    system_id        integer,
    ecp              integer,
    cell             integer,
    antenna          integer,
    sg               integer,
    cell_instance_id integer,
    instance_id      integer,
    prim_list        integer,
    maho_cs          integer,
    paf              integer,
    cell_code        integer,
    sg0_bias         integer,
    sg1_bias         integer,
    sg0_vmac         integer,
    sg1_vmac         integer,
    sg0_dth          integer,
    sg1_dth          integer,
    tdma_intpht      integer,
    sg0_vc           integer,
    sg1_vc           integer,
    sg0_sbi          integer,
    sg1_sbi          integer,
    hpr_bnd          integer,
    hprbnd_bias      integer,
    hier_mcn         integer,
    hier_uth         integer,
    hier_ho          integer,
    hier_dly         integer,
    ext_dcs          integer,
    ext_ecp          integer,
    ext_system       integer,
    ub_sg0           integer,
    ub_sg1           integer
);
CREATE INDEX IF NOT EXISTS hrx_cfg_maho_settings_instance ON hrx_cfg_maho_settings (instance_id);

CREATE TABLE IF NOT EXISTS hrx_cfg_neighbor_timer (
    system_id        integer,
    ecp              integer,
    cell             integer,
    antenna          integer,
    sg               integer,
    cell_instance_id integer,
    instance_id      integer,
    prim_rssu        integer,
    thresh_at_ant    integer,
    rpg_rssu         integer,
    uphyst           integer,
    ng1t_cnt         integer,
    ng1t_sec         integer,
    ng2t_cnt         integer,
    ng2t_sec         integer,
    fade_amps        integer,
    fade_tdma        integer
);
CREATE INDEX IF NOT EXISTS hrx_cfg_neighbor_timer_instance ON hrx_cfg_neighbor_timer (instance_id);

CREATE TABLE IF NOT EXISTS hrx_cfg_threshold (
    system_id        integer,
    ecp              integer,
    cell             integer,
    antenna          integer,
    sg               integer,
    cell_instance_id integer,
    instance_id      integer,
    th01_rssu        integer,
    th01_at_ant      integer,
    th02_rssu        integer,
    th02_at_ant      integer,
    th03_rssu        integer,
    th03_at_ant      integer,
    th04_rssu        integer,
    th04_at_ant      integer,
    th05_rssu        integer,
    th05_at_ant      integer,
    th06_rssu        integer,
    th06_at_ant      integer,
    th07_rssu        integer,
    th07_at_ant      integer,
    th08_rssu        integer,
    th08_at_ant      integer,
    th09_rssu        integer,
    th09_at_ant      integer,
    th10_rssu        integer,
    th10_at_ant      integer,
    th11_rssu        integer,
    th11_at_ant      integer,
    th12_rssu        integer,
    th12_at_ant      integer,
    th13_rssu        integer,
    th13_at_ant      integer,
    th14_rssu        integer,
    th14_at_ant      integer,
    rpg_rssu         integer
);
CREATE INDEX IF NOT EXISTS hrx_cfg_threshold_instance ON hrx_cfg_threshold (instance_id);

CREATE TABLE IF NOT EXISTS hrx_cfg_neighbor_list (
    system_id        integer,
    ecp              integer,
    cell             integer,
    antenna          integer,
    sg               integer,
    cell_instance_id integer,
    instance_id      integer,
    nbr_grp          integer,
    nbr_cs           integer,
    nbr_nant         varchar(8),
    nbr_sg           integer,
    nbr_sbgrp        integer,
    mfa              char(1),
    ho_bias          integer,
    lc               integer,
    vc               integer,
    ext_dcs          integer,
    ext_ecp          integer,
    ext_system       integer
);
CREATE INDEX IF NOT EXISTS hrx_cfg_neighbor_list_instance ON hrx_cfg_neighbor_list (instance_id);

CREATE TABLE IF NOT EXISTS hrx_cfg_lmt_microcell (
    system_id        integer,
    ecp              integer,
    cell             integer,
    instance_id      integer,
    lmt_id           integer,
    otu_stat         varchar(8),
    lmt_stat         varchar(8),
    trmit_ant        integer,
    atten            integer,
    radius           integer,
    latitude         double precision,
    longitude        double precision
);
CREATE INDEX IF NOT EXISTS hrx_cfg_lmt_microcell_instance ON hrx_cfg_lmt_microcell (instance_id);

-- hrx_cfg_cellcarrier: the carriers of each cell (instance_id of the cell), with their
-- technology ("cdma", ...) and whether each is equipped ('Y'/'N').
CREATE TABLE IF NOT EXISTS hrx_cfg_cellcarrier (
    instance_id integer NOT NULL,
    carrier     integer NOT NULL,
    tech        varchar(16),
    equipped    char(1) DEFAULT 'N',
    PRIMARY KEY (instance_id, carrier)
);

CREATE SCHEMA IF NOT EXISTS harnex_generic;

-- 0 when the cell is a CDMA cell (one of its carriers has the technology "cdma", in any
-- case), else 1 (no carrier row counts as not CDMA).
CREATE OR REPLACE FUNCTION harnex_generic.ccarr_tech(cellinstanceid integer) RETURNS integer
LANGUAGE sql STABLE AS $$
    SELECT CASE WHEN EXISTS (SELECT 1 FROM hrx_cfg_cellcarrier c
                              WHERE c.instance_id = $1 AND lower(c.tech) = 'cdma')
                THEN 0 ELSE 1 END
$$;

-- 1 when some cell has the carrier equipped, else 0.
CREATE OR REPLACE FUNCTION harnex_generic.ccarr_eq(carrierid integer) RETURNS integer
LANGUAGE sql STABLE AS $$
    SELECT CASE WHEN EXISTS (SELECT 1 FROM hrx_cfg_cellcarrier c
                              WHERE c.carrier = $1 AND c.equipped = 'Y')
                THEN 1 ELSE 0 END
$$;

-- What the reports of one voice LAF read, keyed by the local ids of the LAF's system, ECP,
-- cell, antenna and LAF (vlaf), as their query texts' placeholders give them.
-- hrx_cfg_vlaf_tg: each voice LAF's trunk groups (AMPS, TDMA, the microcell's TDMA PPTG)
-- and its handoff and channel-reuse audit settings.
CREATE TABLE IF NOT EXISTS hrx_cfg_vlaf_tg (
    system_id integer,
    ecp       integer,
    cell      integer,
    vlaf      integer,
    amps_tg   varchar(16),
    tdma_tg   varchar(16),
    tdma_pptg varchar(16),
    ho_audit  varchar(16),
    cr_audit  varchar(16)
);
CREATE INDEX IF NOT EXISTS hrx_cfg_vlaf_tg_key ON hrx_cfg_vlaf_tg (system_id, ecp, cell, vlaf);

-- hrx_cfg_cell_head: each cell's instance, CDMA PPTG and DCS.
CREATE TABLE IF NOT EXISTS hrx_cfg_cell_head (
    system_id        integer,
    ecp              integer,
    cell             integer,
    cell_instance_id integer,
    cdma_pptg        varchar(16),
    dcs              integer
);
CREATE INDEX IF NOT EXISTS hrx_cfg_cell_head_key ON hrx_cfg_cell_head (system_id, ecp, cell);

-- hrx_cfg_vlaf_antenna: the antenna (or microcell) of each voice LAF, with the cell's and
-- the antenna's instances and the antenna's radius.
CREATE TABLE IF NOT EXISTS hrx_cfg_vlaf_antenna (
    system_id        integer,
    ecp              integer,
    cell             integer,
    vlaf             integer,
    cell_instance_id integer,
    radius           double precision,
    ant_instance_id  integer,
    antenna          integer
);
CREATE INDEX IF NOT EXISTS hrx_cfg_vlaf_antenna_key
    ON hrx_cfg_vlaf_antenna (system_id, ecp, cell, vlaf);

-- hrx_cfg_location: where a cell (antenna null) or an antenna stands, in decimal degrees,
-- with its elevation and (for a microcell) its radius.
CREATE TABLE IF NOT EXISTS hrx_cfg_location (
    system_id integer,
    ecp       integer,
    cell      integer,
    antenna   integer,
    elevation double precision,
    latitude  double precision,
    longitude double precision,
    radius    double precision
);
CREATE INDEX IF NOT EXISTS hrx_cfg_location_key ON hrx_cfg_location (system_id, ecp, cell, antenna);

-- hrx_cfg_data_collection: when each ECP's radio data were collected; the LAF head shows
-- the latest.
CREATE TABLE IF NOT EXISTS hrx_cfg_data_collection (
    system_id integer,
    ecp       integer,
    collected timestamp(0)
);

-- hrx_cfg_inv_nbr: neighbour-list entries of cells, by the neighbour they name: its cell
-- (ncs), SG (nsg) and antenna faces (nant, a hexadecimal mask, bit n for antenna n); the
-- extended system id columns name the neighbour's DCS, ECP and system when it lies
-- elsewhere (esi_ecp empty: the entry's own ECP).
CREATE TABLE IF NOT EXISTS hrx_cfg_inv_nbr (
    instance_id integer,
    system_id   integer,
    ecp         integer,
    cell        integer,
    antenna     integer,
    sg          integer,
    nbr_grp     integer,
    ncs         integer,
    nant        varchar(8),
    nsg         integer,
    nbr_sbgrp   integer,
    mfa         char(1),
    ho_bias     integer,
    lc          integer,
    vc          integer,
    esi_dcs     varchar(8),
    esi_ecp     varchar(8),
    esi_system  varchar(8)
);
CREATE INDEX IF NOT EXISTS hrx_cfg_inv_nbr_ncs ON hrx_cfg_inv_nbr (ncs, nsg);

-- hrx_cfg_cdma_inv_nbr: CDMA neighbour-list entries, by the neighbour they name: cell
-- (ncs_c), antenna face (nghbrantf), SG (nsg, null for any) and, when elsewhere, its DCS,
-- ECP and system (dcs_c, ecp_c, sid_c); with the operating modes and band class.
CREATE TABLE IF NOT EXISTS hrx_cfg_cdma_inv_nbr (
    system_id  integer,
    ecp        integer,
    cell       integer,
    ant        integer,
    sg         integer,
    ncs_c      integer,
    nghbrantf  integer,
    nsg        integer,
    analog     char(1),
    jtc        char(1),
    is95       char(1),
    band_class integer,
    dcs_c      integer,
    ecp_c      integer,
    sid_c      integer
);
CREATE INDEX IF NOT EXISTS hrx_cfg_cdma_inv_nbr_ncs ON hrx_cfg_cdma_inv_nbr (ncs_c, nghbrantf);

-- hrx_cfg_cdma_dhnl: CDMA directed-handoff neighbour-list entries: the owning cell face
-- (system_id, ecp, cell, ant, sg), the entry's place in its list, and the neighbour it
-- names (nbr_system, nbr_ecp, nbr_cell, nbr_ant; nbr_sg null for any SG) with its band
-- class and DCS.
CREATE TABLE IF NOT EXISTS hrx_cfg_cdma_dhnl (
    system_id  integer,
    ecp        integer,
    cell       integer,
    ant        integer,
    sg         integer,
    list_pos   integer,
    nbr_system integer,
    nbr_ecp    integer,
    nbr_cell   integer,
    nbr_ant    integer,
    nbr_sg     integer,
    band_class integer,
    dcs        integer
);
CREATE INDEX IF NOT EXISTS hrx_cfg_cdma_dhnl_own ON hrx_cfg_cdma_dhnl (system_id, ecp, cell, ant);
CREATE INDEX IF NOT EXISTS hrx_cfg_cdma_dhnl_nbr ON hrx_cfg_cdma_dhnl (nbr_system, nbr_ecp, nbr_cell, nbr_ant);

-- hrx_cfg_laf_radio: the voice radios of each voice LAF (its instance vlaf_inst_id and its
-- keys system_id, ecp, cell, antenna, sg) as the channel reports show them: voice radio
-- group and number, channel, SAT and DVCC codes, transmit antenna, radio type text
-- ("amps", "tdma" ...) and its type code ('a' analogue, 'd' digital), status ('e'
-- equipped, 'g' growth, 'u' unequipped, 't' test) and MPC.
CREATE TABLE IF NOT EXISTS hrx_cfg_laf_radio (
    vlaf_inst_id integer,
    system_id    integer,
    ecp          integer,
    cell         integer,
    antenna      integer,
    sg           integer,
    vrg          integer,
    vrno         integer,
    channel      integer,
    sat          integer,
    dvcc         integer,
    tr_ant       integer,
    radio_type   varchar(16),
    type_code    varchar(4),
    status       varchar(16),
    mpc          integer
);
CREATE INDEX IF NOT EXISTS hrx_cfg_laf_radio_vlaf ON hrx_cfg_laf_radio (vlaf_inst_id);
CREATE INDEX IF NOT EXISTS hrx_cfg_laf_radio_key
    ON hrx_cfg_laf_radio (system_id, ecp, cell, antenna, sg);
-- The usage reports compare one LAF's channels with every radio of the network.
CREATE INDEX IF NOT EXISTS hrx_cfg_laf_radio_channel ON hrx_cfg_laf_radio (channel);

-- The directed-handoff procedures' result table and the neighbour audits' population and
-- finding tables (every finding table starts with the listing cell's System, ECP, cell and
-- name, the summary's grouping): temporary tables of the connection, emptied at commit,
-- made by this file's session step.
CREATE OR REPLACE FUNCTION cvcompat.session_init_430() RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    CREATE TEMP TABLE IF NOT EXISTS hrx_cr_cdhnl_tmp (LIKE hrx_cfg_cdma_dhnl) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_face2face (
        ecp_instance_id integer, cell_instance_id integer, system_id integer, ecp integer,
        cell integer, cell_name varchar(32), antenna integer, sg integer, nbr_grp integer,
        nbr_system integer, nbr_ecp integer, nbr_dcs integer, nbr_cs integer,
        nbr_ant integer, nbr_sg integer) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_offsystem_tmp (
        system_id integer, ecp integer, cell integer, cell_name varchar(32), antenna integer,
        sg integer, nbr_grp integer, nbr_cs integer, nbr_ant integer, nbr_sg integer,
        nbr_dcs integer, nbr_ecp integer, nbr_system integer) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_unkdcs_tmp (
        system_id integer, ecp integer, cell integer, cell_name varchar(32), antenna integer,
        sg integer, nbr_system integer, nbr_ecp integer, nbr_dcs integer, nbr_cs integer,
        nbr_name varchar(32), nbr_ant integer, nbr_sg integer) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_noncells_tmp (
        system_id integer, ecp integer, cell integer, cell_name varchar(32), antenna integer,
        sg integer, nbr_system integer, nbr_ecp integer, nbr_cs integer,
        nbr_name varchar(32)) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_nonfaces_tmp (
        system_id integer, ecp integer, cell integer, cell_name varchar(32), antenna integer,
        sg integer, nbr_system integer, nbr_ecp integer, nbr_cs integer,
        nbr_name varchar(32), nbr_ant integer, nbr_sg integer) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_nonrecip_tmp (
        system_id integer, ecp integer, cell integer, cell_name varchar(32), antenna integer,
        sg integer, nbr_grp integer, nbr_system integer, nbr_ecp integer, nbr_cs integer,
        nbr_name varchar(32), nbr_ant integer, nbr_sg integer) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_asym_tmp (
        system_id integer, ecp integer, cell integer, cell_name varchar(32), antenna integer,
        sg integer, nbr_system integer, nbr_ecp integer, nbr_cs integer,
        nbr_name varchar(32), nbr_ant integer, nbr_sg integer) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_na_cochan_tmp (
        system_id integer, ecp integer, cell integer, cell_name varchar(32), antenna integer,
        sg integer, chan integer, flca integer, tech varchar(8), sat integer,
        co_sat varchar(1), dvcc integer, co_dvcc varchar(1), nbr_grp integer,
        nbr_system integer, nbr_ecp integer, nbr_cs integer, nbr_name varchar(32),
        nbr_ant integer, nbr_sg integer, nbr_chan integer, nbr_flca integer,
        nbr_tech varchar(8), nbr_sat integer, nbr_dvcc integer) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_cdma_nbr (
        ecp_instance_id integer, cell_instance_id integer, system_id integer, ecp integer,
        cell integer, cell_name varchar(32), antenna integer, sg integer, carrier integer,
        nbr_list integer, nbr_system integer, nbr_ecp integer, nbr_dcs integer,
        nbr_cs integer, nbr_ant integer) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_cdmaoffsystem_tmp (
        system_id integer, ecp integer, cell integer, cell_name varchar(32), antenna integer,
        sg integer, nbr_list integer, nbr_cs integer, nbr_ant integer, nbr_dcs integer,
        nbr_ecp integer, nbr_system integer) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_cdmaunkdcs_tmp (
        system_id integer, ecp integer, cell integer, cell_name varchar(32), antenna integer,
        sg integer, nbr_system integer, nbr_ecp integer, nbr_dcs integer, nbr_cs integer,
        nbr_name varchar(32), nbr_ant integer) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_cdmaunkcells_tmp (
        system_id integer, ecp integer, cell integer, cell_name varchar(32), antenna integer,
        sg integer, nbr_system integer, nbr_ecp integer, nbr_cs integer,
        nbr_name varchar(32)) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_cdmaunkfaces_tmp (
        system_id integer, ecp integer, cell integer, cell_name varchar(32), antenna integer,
        sg integer, nbr_list integer, nbr_system integer, nbr_ecp integer, nbr_cs integer,
        nbr_name varchar(32), nbr_ant integer) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_cdmanonrecip_tmp (
        system_id integer, ecp integer, cell integer, cell_name varchar(32), antenna integer,
        sg integer, nbr_list integer, carrier integer, nbr_system integer, nbr_ecp integer,
        nbr_cs integer, nbr_name varchar(32), nbr_ant integer) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_maho_list (
        ecp_instance_id integer, cell_instance_id integer, system_id integer, ecp integer,
        cell integer, cell_name varchar(32), antenna integer, sg integer, prim_list integer,
        nbr_system integer, nbr_ecp integer, nbr_dcs integer, nbr_cs integer,
        nbr_paf integer, nbr_sg integer, mcn integer) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_mahooffsystem_tmp (
        system_id integer, ecp integer, cell integer, cell_name varchar(32), antenna integer,
        sg integer, prim_list integer, nbr_cs integer, nbr_paf integer, mcn integer,
        nbr_dcs integer, nbr_ecp integer, nbr_system integer) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_mahounkdcs_tmp (
        system_id integer, ecp integer, cell integer, cell_name varchar(32), antenna integer,
        sg integer, prim_list integer, nbr_system integer, nbr_ecp integer, nbr_dcs integer,
        nbr_cs integer, nbr_name varchar(32), nbr_paf integer) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_mahounkcells_tmp (
        system_id integer, ecp integer, cell integer, cell_name varchar(32), antenna integer,
        sg integer, prim_list integer, nbr_system integer, nbr_ecp integer, nbr_cs integer,
        nbr_name varchar(32)) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_mahounkfaces_tmp (
        system_id integer, ecp integer, cell integer, cell_name varchar(32), antenna integer,
        sg integer, prim_list integer, nbr_system integer, nbr_ecp integer, nbr_cs integer,
        nbr_name varchar(32), nbr_paf integer) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_mahononrecip_tmp (LIKE hrx_cfg_mahounkfaces_tmp)
        ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_mahobeacon_tmp (
        system_id integer, ecp integer, cell integer, cell_name varchar(32), antenna integer,
        sg integer, prim_list integer, nbr_system integer, nbr_ecp integer, nbr_cs integer,
        nbr_name varchar(32), nbr_paf integer, mcn integer) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_na_mahocochan_tmp (
        system_id integer, ecp integer, cell integer, cell_name varchar(32), antenna integer,
        sg integer, chan integer, flca integer, tech varchar(8), sat integer,
        co_sat varchar(1), dvcc integer, co_dvcc varchar(1), prim_list integer,
        nbr_system integer, nbr_ecp integer, nbr_cs integer, nbr_name varchar(32),
        nbr_paf integer, nbr_sg integer, nbr_chan integer, nbr_flca integer,
        nbr_tech varchar(8), nbr_sat integer, nbr_dvcc integer) ON COMMIT DELETE ROWS;
    -- The channel reports: the radios of one Kivarro channel set, the count of Kivarro
    -- procedure calls in the transaction, and the radios of the usage reports.
    CREATE TEMP TABLE IF NOT EXISTS hrx_cr_chanass_kivarro_tmp (
        check_chan integer, channel integer, sat integer, tr_ant integer, vrg integer,
        vrno integer, set_id integer, plan_id integer, radio_type varchar(16), mpc integer,
        cell integer, antenna integer, status varchar(16), type_code varchar(4),
        dvcc integer, dcaact char(1)) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cr_chanass_kivarro_calls (
        n integer) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cr_x_chan_tmp (
        system_id integer, ecp integer, cell integer, antenna integer, sg integer,
        set_name varchar(32), set_id integer, check_chan integer, channel integer,
        sat integer, dvcc integer, tr_ant integer, radio_type varchar(16),
        status varchar(16), dcaact char(1), mpc integer, vrno integer) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_nbr_known_tmp (
        nbr_system integer, nbr_ecp integer, nbr_cs integer, nbr_name varchar(32),
        PRIMARY KEY (nbr_system, nbr_ecp, nbr_cs)) ON COMMIT DELETE ROWS;
    PERFORM cvcompat.session_init_430_audits();
END
$$;

INSERT INTO cvcompat.session_init_steps (step, ord) VALUES ('session_init_430', 430)
    ON CONFLICT (step) DO NOTHING;

-- The directed-handoff neighbour list of one antenna face: empties hrx_cr_cdhnl_tmp and
-- fills it with the entries whose owner is (p_system, p_ecp, p_cell, p_ant), any SG.
CREATE OR REPLACE FUNCTION hrx_cfg_reports.cr_cdhnl(p_system integer, p_ecp integer,
                                                    p_cell integer, p_ant integer)
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM hrx_cr_cdhnl_tmp;
    INSERT INTO hrx_cr_cdhnl_tmp
    SELECT d.* FROM hrx_cfg_cdma_dhnl d
     WHERE d.system_id = p_system AND d.ecp = p_ecp AND d.cell = p_cell AND d.ant = p_ant;
END
$$;

-- The inverse: empties hrx_cr_cdhnl_tmp and fills it with the entries of any owner that
-- name the face (p_system, p_ecp, p_cell, p_ant) and either no SG or the SG p_sg.
CREATE OR REPLACE FUNCTION hrx_cfg_reports.cr_invcdhnl(p_system integer, p_ecp integer,
                                                       p_cell integer, p_ant integer,
                                                       p_sg integer)
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM hrx_cr_cdhnl_tmp;
    INSERT INTO hrx_cr_cdhnl_tmp
    SELECT d.* FROM hrx_cfg_cdma_dhnl d
     WHERE d.nbr_system = p_system AND d.nbr_ecp = p_ecp AND d.nbr_cell = p_cell
       AND d.nbr_ant = p_ant AND (d.nbr_sg IS NULL OR d.nbr_sg = p_sg);
END
$$;

-- The channel sets of plan p_plan in use at the voice LAF (p_system, p_ecp, p_cell,
-- p_ant, p_sg): those with a channel that one of the LAF's radios uses, by set id.
CREATE OR REPLACE FUNCTION hrx_cfg_reports.chansets_in_use(p_system integer, p_ecp integer,
                                                           p_cell integer, p_ant integer,
                                                           p_sg integer, p_plan integer)
RETURNS TABLE (o_set_name varchar, o_set_id integer) LANGUAGE plpgsql STABLE AS $$
BEGIN
    RETURN QUERY
    SELECT s.set_name, s.set_id FROM hrx_cfg_chanset s
     WHERE s.plan_id = p_plan
       AND EXISTS (SELECT 1 FROM hrx_cfg_chanset_chan c
                     JOIN hrx_cfg_laf_radio r ON r.channel = c.channel
                    WHERE c.plan_id = s.plan_id AND c.set_id = s.set_id
                      AND r.system_id = p_system AND r.ecp = p_ecp AND r.cell = p_cell
                      AND r.antenna = p_ant AND r.sg = p_sg)
     ORDER BY s.set_id;
END
$$;

-- The channel assignment of a Kivarro LAF, one channel set per call. The report passes the
-- same six values for every set (System, ECP, cell, antenna and LAF local numbers, plan),
-- so the calls are counted: the k-th call within one transaction empties
-- hrx_cr_chanass_kivarro_tmp and fills it with the k-th set of chansets_in_use (the order
-- of the query "kivarroChanSetsInUse"): one row per channel of the set, with the LAF's
-- radio on it (check_chan differs from channel when there is none) and its DCA flag. The
-- count lives in hrx_cr_chanass_kivarro_calls, emptied at commit; a call past the last
-- set leaves the table empty.
CREATE OR REPLACE FUNCTION hrx_cfg_reports.cr_chanass_kivarro(p_system integer,
                                                              p_ecp integer,
                                                              p_cell integer,
                                                              p_ant integer,
                                                              p_sg integer,
                                                              p_plan integer)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
    v_call integer;
    v_set integer;
BEGIN
    INSERT INTO hrx_cr_chanass_kivarro_calls VALUES (1);
    SELECT count(*) INTO v_call FROM hrx_cr_chanass_kivarro_calls;
    SELECT u.o_set_id INTO v_set
      FROM hrx_cfg_reports.chansets_in_use(p_system, p_ecp, p_cell, p_ant, p_sg, p_plan) u
     OFFSET v_call - 1 LIMIT 1;
    DELETE FROM hrx_cr_chanass_kivarro_tmp;
    IF v_set IS NULL THEN
        RETURN;
    END IF;
    INSERT INTO hrx_cr_chanass_kivarro_tmp
    SELECT c.channel, coalesce(r.channel, 0), r.sat, r.tr_ant, r.vrg, r.vrno, c.set_id,
           c.plan_id, r.radio_type, r.mpc, r.cell, r.antenna, r.status, r.type_code, r.dvcc,
           i.dcaact
      FROM hrx_cfg_chanset_chan c
      LEFT JOIN hrx_cfg_laf_radio r
        ON r.channel = c.channel AND r.system_id = p_system AND r.ecp = p_ecp
       AND r.cell = p_cell AND r.antenna = p_ant AND r.sg = p_sg
      LEFT JOIN hrx_cfg_ctm_info i
        ON i.system_id = r.system_id AND i.ecp = r.ecp AND i.cell = r.cell
       AND i.vrg = r.vrg AND i.vrno = r.vrno AND i.ts = 0
     WHERE c.plan_id = p_plan AND c.set_id = v_set;
END
$$;

-- The channel usage of the voice LAF instance p_vlaf: empties hrx_cr_x_chan_tmp and fills
-- it with the radios of other LAFs on the LAF's channels (p_adjacent false) or on the
-- channels next to them (true), each with the first channel set of plan p_plan that holds
-- its channel ('' and 0 for none) and its DCA flag. p_test 0 leaves out test radios
-- (status 't'), p_equipped non-zero keeps only equipped ones ('e'), on both sides.
CREATE OR REPLACE FUNCTION hrx_cfg_reports.cr_x_chan(p_vlaf integer, p_test integer,
                                                     p_equipped integer, p_plan integer,
                                                     p_adjacent boolean)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
    v_channels integer[];
BEGIN
    DELETE FROM hrx_cr_x_chan_tmp;
    SELECT array_agg(DISTINCT m.channel + d.step) INTO v_channels
      FROM hrx_cfg_laf_radio m
     CROSS JOIN unnest(CASE WHEN p_adjacent THEN ARRAY[-1, 1] ELSE ARRAY[0] END) d(step)
     WHERE m.vlaf_inst_id = p_vlaf
       AND (p_test <> 0 OR m.status IS DISTINCT FROM 't')
       AND (p_equipped = 0 OR m.status = 'e');
    IF v_channels IS NULL THEN
        RETURN;
    END IF;
    INSERT INTO hrx_cr_x_chan_tmp
    SELECT r.system_id, r.ecp, r.cell, r.antenna, r.sg, coalesce(s.set_name, ''),
           coalesce(s.set_id, 0), r.channel, r.channel, r.sat, r.dvcc, r.tr_ant,
           r.radio_type, r.status, i.dcaact, r.mpc, r.vrno
      FROM hrx_cfg_laf_radio r
      LEFT JOIN LATERAL (SELECT cs.set_name, cs.set_id
                           FROM hrx_cfg_chanset_chan c
                           JOIN hrx_cfg_chanset cs
                             ON cs.plan_id = c.plan_id AND cs.set_id = c.set_id
                          WHERE c.plan_id = p_plan AND c.channel = r.channel
                          ORDER BY cs.set_id LIMIT 1) s ON true
      LEFT JOIN hrx_cfg_ctm_info i
        ON i.system_id = r.system_id AND i.ecp = r.ecp AND i.cell = r.cell
       AND i.vrg = r.vrg AND i.vrno = r.vrno AND i.ts = 0
     WHERE r.channel = ANY (v_channels)
       AND r.vlaf_inst_id IS DISTINCT FROM p_vlaf
       AND (p_test <> 0 OR r.status IS DISTINCT FROM 't')
       AND (p_equipped = 0 OR r.status = 'e');
END
$$;

-- The co-channel and the adjacent-channel usage (arguments: LAF instance, test channels,
-- equipped only, plan).
CREATE OR REPLACE FUNCTION hrx_cfg_reports.cr_co_chan(integer, integer, integer, integer)
RETURNS void LANGUAGE sql AS 'SELECT hrx_cfg_reports.cr_x_chan($1, $2, $3, $4, false)';
CREATE OR REPLACE FUNCTION hrx_cfg_reports.cr_adj_chan(integer, integer, integer, integer)
RETURNS void LANGUAGE sql AS 'SELECT hrx_cfg_reports.cr_x_chan($1, $2, $3, $4, true)';

-- The neighbour list configuration the neighbour audits read. hrx_cfg_cell1 and
-- hrx_cfg_cell2: the CELL1 (analogue) and CELL2 (digital) data of each cell: its DCS and
-- name. A cell may have rows in both.
CREATE TABLE IF NOT EXISTS hrx_cfg_cell1 (
    system_id integer,
    ecp       integer,
    cell      integer,
    dcs       integer,
    cell_name varchar(32)
);
CREATE INDEX IF NOT EXISTS hrx_cfg_cell1_key ON hrx_cfg_cell1 (system_id, ecp, cell, dcs);
CREATE TABLE IF NOT EXISTS hrx_cfg_cell2 (LIKE hrx_cfg_cell1);
CREATE INDEX IF NOT EXISTS hrx_cfg_cell2_key ON hrx_cfg_cell2 (system_id, ecp, cell, dcs);

-- hrx_cfg_amps_nbr: the AMPS group 1 and group 2 neighbour lists: each face's (cell,
-- antenna, sg) entries naming a neighbour face by its System, ECP, DCS, cell, antenna, sg.
CREATE TABLE IF NOT EXISTS hrx_cfg_amps_nbr (
    cell_instance_id integer,
    system_id        integer,
    ecp              integer,
    cell             integer,
    antenna          integer,
    sg               integer,
    nbr_grp          integer,
    nbr_system       integer,
    nbr_ecp          integer,
    nbr_dcs          integer,
    nbr_cs           integer,
    nbr_ant          integer,
    nbr_sg           integer
);
CREATE INDEX IF NOT EXISTS hrx_cfg_amps_nbr_cell ON hrx_cfg_amps_nbr (cell_instance_id);
CREATE INDEX IF NOT EXISTS hrx_cfg_amps_nbr_pair
    ON hrx_cfg_amps_nbr (system_id, ecp, cell, antenna, nbr_system, nbr_ecp, nbr_cs, nbr_ant);

-- hrx_cfg_face_chan: the voice channels of each face with their FLCA, technology and the
-- face's SAT (analogue) and DVCC (digital) codes.
CREATE TABLE IF NOT EXISTS hrx_cfg_face_chan (
    system_id integer,
    ecp       integer,
    cell      integer,
    antenna   integer,
    chan      integer,
    flca      integer,
    tech      varchar(8),
    sat       integer,
    dvcc      integer
);
CREATE INDEX IF NOT EXISTS hrx_cfg_face_chan_face
    ON hrx_cfg_face_chan (system_id, ecp, cell, antenna, chan);
CREATE INDEX IF NOT EXISTS hrx_cfg_fci_face ON hrx_cfg_fci (system_id, ecp, cell, antenna);

-- hrx_cfg_cdma_nbr_list: the CDMA neighbour lists: each face's (cell, antenna, sg) entries
-- per carrier and list, naming a neighbour face by its System, ECP, DCS, cell and antenna.
CREATE TABLE IF NOT EXISTS hrx_cfg_cdma_nbr_list (
    cell_instance_id integer,
    system_id        integer,
    ecp              integer,
    cell             integer,
    antenna          integer,
    sg               integer,
    carrier          integer,
    nbr_list         integer,
    nbr_system       integer,
    nbr_ecp          integer,
    nbr_dcs          integer,
    nbr_cs           integer,
    nbr_ant          integer
);
CREATE INDEX IF NOT EXISTS hrx_cfg_cdma_nbr_list_cell ON hrx_cfg_cdma_nbr_list (cell_instance_id);
CREATE INDEX IF NOT EXISTS hrx_cfg_cdma_nbr_list_pair
    ON hrx_cfg_cdma_nbr_list (system_id, ecp, cell, antenna, nbr_system, nbr_ecp, nbr_cs, nbr_ant,
                              carrier);

-- hrx_cfg_maho_nbr_list: the MAHO neighbour lists: each face's entries per primary list,
-- naming a neighbour face (PAF) and SG by its System, ECP, DCS and cell, with the MAHO
-- channel (mcn) the mobile measures it on.
CREATE TABLE IF NOT EXISTS hrx_cfg_maho_nbr_list (
    cell_instance_id integer,
    system_id        integer,
    ecp              integer,
    cell             integer,
    antenna          integer,
    sg               integer,
    prim_list        integer,
    nbr_system       integer,
    nbr_ecp          integer,
    nbr_dcs          integer,
    nbr_cs           integer,
    nbr_paf          integer,
    nbr_sg           integer,
    mcn              integer
);
CREATE INDEX IF NOT EXISTS hrx_cfg_maho_nbr_list_cell ON hrx_cfg_maho_nbr_list (cell_instance_id);
CREATE INDEX IF NOT EXISTS hrx_cfg_maho_nbr_list_pair
    ON hrx_cfg_maho_nbr_list (system_id, ecp, cell, antenna, nbr_system, nbr_ecp, nbr_cs, nbr_paf);

-- hrx_cfg_maho_chan: the MAHO channels (beacons) each face transmits, the valid MCNs of
-- an entry naming it.
CREATE TABLE IF NOT EXISTS hrx_cfg_maho_chan (
    system_id integer,
    ecp       integer,
    cell      integer,
    antenna   integer,
    mcn       integer
);
CREATE INDEX IF NOT EXISTS hrx_cfg_maho_chan_face ON hrx_cfg_maho_chan (system_id, ecp, cell, antenna, mcn);

-- The cells of a scenario: its stored instances and every instance under them.
CREATE OR REPLACE FUNCTION hrx_cfg_reports.na_scenario_cells(p_scenario integer)
RETURNS SETOF integer LANGUAGE sql STABLE AS $$
    WITH RECURSIVE under (instance_id) AS (
        SELECT instance_id FROM pm_scenario_instance WHERE scenario_id = p_scenario
        UNION
        SELECT c.instance_id FROM cvn_instance_context c JOIN under u
            ON c.parentinstance_id = u.instance_id)
    SELECT instance_id FROM under
$$;

-- Refills hrx_cfg_nbr_known_tmp with the known cells and their names: those of CELL2, and
-- of CELL1 too when p_with_cell1.
CREATE OR REPLACE FUNCTION hrx_cfg_reports.na_known_cells(p_with_cell1 boolean)
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM hrx_cfg_nbr_known_tmp;
    INSERT INTO hrx_cfg_nbr_known_tmp
    SELECT system_id, ecp, cell, min(cell_name) FROM (
        SELECT system_id, ecp, cell, cell_name FROM hrx_cfg_cell1 WHERE p_with_cell1
        UNION ALL SELECT system_id, ecp, cell, cell_name FROM hrx_cfg_cell2) k
    GROUP BY system_id, ecp, cell;
    ANALYZE hrx_cfg_nbr_known_tmp;
END
$$;

-- na_ampsnbraudit(scenario id): empties hrx_cfg_face2face and the seven finding tables and
-- fills them for the scenario's cells (the scenario's instances and everything under
-- them). A neighbour cell is known when CELL1 or CELL2 holds its System, ECP and cell; a
-- face when hrx_cfg_fci holds it. Findings, one row per list entry of a scenario cell:
--   hrx_cfg_offsystem_tmp: the neighbour's System differs from the cell's (columns
--     system_id, ecp, cell, cell_name, antenna, sg, nbr_grp, nbr_cs, nbr_ant, nbr_sg,
--     nbr_dcs, nbr_ecp, nbr_system);
--   hrx_cfg_unkdcs_tmp: a known neighbour cell whose DCS is in neither cell table with it
--     (system_id .. sg, nbr_system, nbr_ecp, nbr_dcs, nbr_cs, nbr_name, nbr_ant, nbr_sg);
--   hrx_cfg_noncells_tmp: the neighbour cell is in neither cell table (system_id .. sg,
--     nbr_system, nbr_ecp, nbr_cs, nbr_name);
--   hrx_cfg_nonfaces_tmp: a known neighbour cell without the face in hrx_cfg_fci
--     (system_id .. sg, nbr_system, nbr_ecp, nbr_cs, nbr_name, nbr_ant, nbr_sg);
--   hrx_cfg_nonrecip_tmp: an existing neighbour face that does not list the cell's face
--     in either group (system_id .. sg, nbr_grp, nbr_system, nbr_ecp, nbr_cs, nbr_name,
--     nbr_ant, nbr_sg);
--   hrx_cfg_asym_tmp: two faces listing each other, one in group 1 and the other in group
--     2; one row per pair, the group 1 side first (system_id .. sg of the group 1 side,
--     nbr_system, nbr_ecp, nbr_cs, nbr_name, nbr_ant, nbr_sg of the group 2 side);
--   hrx_cfg_na_cochan_tmp: a neighbour face with a voice channel of the cell's face, with
--     "Y"/"N" for equal SAT and DVCC codes (system_id .. sg, chan, flca, tech, sat, co_sat,
--     dvcc, co_dvcc, nbr_grp, nbr_system, nbr_ecp, nbr_cs, nbr_name, nbr_ant, nbr_sg,
--     nbr_chan, nbr_flca, nbr_tech, nbr_sat, nbr_dvcc).
CREATE OR REPLACE FUNCTION hrx_cfg_reports.na_ampsnbraudit(p_scenario integer) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM hrx_cfg_face2face;
    DELETE FROM hrx_cfg_offsystem_tmp;
    DELETE FROM hrx_cfg_unkdcs_tmp;
    DELETE FROM hrx_cfg_noncells_tmp;
    DELETE FROM hrx_cfg_nonfaces_tmp;
    DELETE FROM hrx_cfg_nonrecip_tmp;
    DELETE FROM hrx_cfg_asym_tmp;
    DELETE FROM hrx_cfg_na_cochan_tmp;

    -- The known cells (in CELL1 or CELL2) with their names.
    PERFORM hrx_cfg_reports.na_known_cells(true);

    INSERT INTO hrx_cfg_face2face
    SELECT c.parentinstance_id, n.cell_instance_id, n.system_id, n.ecp, n.cell,
           coalesce(nm.nbr_name, ''), n.antenna, n.sg, n.nbr_grp, n.nbr_system, n.nbr_ecp,
           n.nbr_dcs, n.nbr_cs, n.nbr_ant, n.nbr_sg
    FROM hrx_cfg_amps_nbr n
    JOIN cvn_instance_context c ON c.instance_id = n.cell_instance_id
    LEFT JOIN hrx_cfg_nbr_known_tmp nm
        ON (nm.nbr_system, nm.nbr_ecp, nm.nbr_cs) = (n.system_id, n.ecp, n.cell)
    WHERE n.cell_instance_id IN (SELECT * FROM hrx_cfg_reports.na_scenario_cells(p_scenario));

    INSERT INTO hrx_cfg_offsystem_tmp
    SELECT system_id, ecp, cell, cell_name, antenna, sg, nbr_grp, nbr_cs, nbr_ant, nbr_sg,
           nbr_dcs, nbr_ecp, nbr_system
    FROM hrx_cfg_face2face WHERE nbr_system <> system_id;

    INSERT INTO hrx_cfg_unkdcs_tmp
    SELECT f.system_id, f.ecp, f.cell, f.cell_name, f.antenna, f.sg, f.nbr_system, f.nbr_ecp,
           f.nbr_dcs, f.nbr_cs, k.nbr_name, f.nbr_ant, f.nbr_sg
    FROM hrx_cfg_face2face f
    JOIN hrx_cfg_nbr_known_tmp k USING (nbr_system, nbr_ecp, nbr_cs)
    WHERE NOT EXISTS (SELECT 1 FROM hrx_cfg_cell1 x WHERE (x.system_id, x.ecp, x.cell, x.dcs)
                      = (f.nbr_system, f.nbr_ecp, f.nbr_cs, f.nbr_dcs))
      AND NOT EXISTS (SELECT 1 FROM hrx_cfg_cell2 x WHERE (x.system_id, x.ecp, x.cell, x.dcs)
                      = (f.nbr_system, f.nbr_ecp, f.nbr_cs, f.nbr_dcs));

    INSERT INTO hrx_cfg_noncells_tmp
    SELECT f.system_id, f.ecp, f.cell, f.cell_name, f.antenna, f.sg, f.nbr_system, f.nbr_ecp,
           f.nbr_cs, ''
    FROM hrx_cfg_face2face f
    WHERE NOT EXISTS (SELECT 1 FROM hrx_cfg_nbr_known_tmp k WHERE (k.nbr_system, k.nbr_ecp,
                      k.nbr_cs) = (f.nbr_system, f.nbr_ecp, f.nbr_cs));

    INSERT INTO hrx_cfg_nonfaces_tmp
    SELECT f.system_id, f.ecp, f.cell, f.cell_name, f.antenna, f.sg, f.nbr_system, f.nbr_ecp,
           f.nbr_cs, k.nbr_name, f.nbr_ant, f.nbr_sg
    FROM hrx_cfg_face2face f
    JOIN hrx_cfg_nbr_known_tmp k USING (nbr_system, nbr_ecp, nbr_cs)
    WHERE NOT EXISTS (SELECT 1 FROM hrx_cfg_fci x WHERE (x.system_id, x.ecp, x.cell, x.antenna)
                      = (f.nbr_system, f.nbr_ecp, f.nbr_cs, f.nbr_ant));

    INSERT INTO hrx_cfg_nonrecip_tmp
    SELECT f.system_id, f.ecp, f.cell, f.cell_name, f.antenna, f.sg, f.nbr_grp, f.nbr_system,
           f.nbr_ecp, f.nbr_cs, k.nbr_name, f.nbr_ant, f.nbr_sg
    FROM hrx_cfg_face2face f
    JOIN hrx_cfg_nbr_known_tmp k USING (nbr_system, nbr_ecp, nbr_cs)
    WHERE EXISTS (SELECT 1 FROM hrx_cfg_fci x WHERE (x.system_id, x.ecp, x.cell, x.antenna)
                  = (f.nbr_system, f.nbr_ecp, f.nbr_cs, f.nbr_ant))
      AND NOT EXISTS (SELECT 1 FROM hrx_cfg_amps_nbr r
                      WHERE (r.system_id, r.ecp, r.cell, r.antenna, r.nbr_system, r.nbr_ecp,
                             r.nbr_cs, r.nbr_ant)
                          = (f.nbr_system, f.nbr_ecp, f.nbr_cs, f.nbr_ant, f.system_id, f.ecp,
                             f.cell, f.antenna));

    -- A pair counts when either side is a scenario cell.
    INSERT INTO hrx_cfg_asym_tmp
    SELECT a.system_id, a.ecp, a.cell, coalesce(na.nbr_name, ''), a.antenna, a.sg,
           b.system_id, b.ecp, b.cell, coalesce(nb.nbr_name, ''), b.antenna, b.sg
    FROM hrx_cfg_amps_nbr a
    JOIN hrx_cfg_amps_nbr b
      ON (b.system_id, b.ecp, b.cell, b.antenna, b.nbr_system, b.nbr_ecp, b.nbr_cs, b.nbr_ant)
       = (a.nbr_system, a.nbr_ecp, a.nbr_cs, a.nbr_ant, a.system_id, a.ecp, a.cell, a.antenna)
    LEFT JOIN hrx_cfg_nbr_known_tmp na
      ON (na.nbr_system, na.nbr_ecp, na.nbr_cs) = (a.system_id, a.ecp, a.cell)
    LEFT JOIN hrx_cfg_nbr_known_tmp nb
      ON (nb.nbr_system, nb.nbr_ecp, nb.nbr_cs) = (b.system_id, b.ecp, b.cell)
    WHERE a.nbr_grp = 1 AND b.nbr_grp = 2
      AND (a.cell_instance_id IN (SELECT cell_instance_id FROM hrx_cfg_face2face)
           OR b.cell_instance_id IN (SELECT cell_instance_id FROM hrx_cfg_face2face));

    INSERT INTO hrx_cfg_na_cochan_tmp
    SELECT f.system_id, f.ecp, f.cell, f.cell_name, f.antenna, f.sg, a.chan, a.flca, a.tech,
           a.sat, CASE WHEN a.sat = b.sat THEN 'Y' ELSE 'N' END, a.dvcc,
           CASE WHEN a.dvcc = b.dvcc THEN 'Y' ELSE 'N' END, f.nbr_grp, f.nbr_system,
           f.nbr_ecp, f.nbr_cs, coalesce(k.nbr_name, ''), f.nbr_ant, f.nbr_sg, b.chan, b.flca,
           b.tech, b.sat, b.dvcc
    FROM hrx_cfg_face2face f
    JOIN hrx_cfg_face_chan a ON (a.system_id, a.ecp, a.cell, a.antenna)
                              = (f.system_id, f.ecp, f.cell, f.antenna)
    JOIN hrx_cfg_face_chan b ON (b.system_id, b.ecp, b.cell, b.antenna, b.chan)
                              = (f.nbr_system, f.nbr_ecp, f.nbr_cs, f.nbr_ant, a.chan)
    LEFT JOIN hrx_cfg_nbr_known_tmp k USING (nbr_system, nbr_ecp, nbr_cs);
END
$$;

-- na_cdmanbraudit(scenario id): empties hrx_cfg_cdma_nbr and the five finding tables and
-- fills them for the scenario's cells from the CDMA neighbour lists. A neighbour cell is
-- known when CELL2 holds its System, ECP and cell; a face when hrx_cfg_fci holds it.
-- Findings, one row per list entry of a scenario cell:
--   hrx_cfg_cdmaoffsystem_tmp: the neighbour's System differs from the cell's (columns
--     system_id, ecp, cell, cell_name, antenna, sg, nbr_list, nbr_cs, nbr_ant, nbr_dcs,
--     nbr_ecp, nbr_system);
--   hrx_cfg_cdmaunkdcs_tmp: a known neighbour cell that CELL2 does not hold with the
--     entry's DCS (system_id .. sg, nbr_system, nbr_ecp, nbr_dcs, nbr_cs, nbr_name,
--     nbr_ant);
--   hrx_cfg_cdmaunkcells_tmp: the neighbour cell is not in CELL2 (system_id .. sg,
--     nbr_system, nbr_ecp, nbr_cs, nbr_name);
--   hrx_cfg_cdmaunkfaces_tmp: a known neighbour cell without the face in hrx_cfg_fci
--     (system_id .. sg, nbr_list, nbr_system, nbr_ecp, nbr_cs, nbr_name, nbr_ant);
--   hrx_cfg_cdmanonrecip_tmp: an existing neighbour face that does not list the cell's
--     face on the entry's carrier in any list (system_id .. sg, nbr_list, carrier,
--     nbr_system, nbr_ecp, nbr_cs, nbr_name, nbr_ant).
CREATE OR REPLACE FUNCTION hrx_cfg_reports.na_cdmanbraudit(p_scenario integer) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM hrx_cfg_cdma_nbr;
    DELETE FROM hrx_cfg_cdmaoffsystem_tmp;
    DELETE FROM hrx_cfg_cdmaunkdcs_tmp;
    DELETE FROM hrx_cfg_cdmaunkcells_tmp;
    DELETE FROM hrx_cfg_cdmaunkfaces_tmp;
    DELETE FROM hrx_cfg_cdmanonrecip_tmp;
    PERFORM hrx_cfg_reports.na_known_cells(false);

    INSERT INTO hrx_cfg_cdma_nbr
    SELECT c.parentinstance_id, n.cell_instance_id, n.system_id, n.ecp, n.cell,
           coalesce(nm.nbr_name, ''), n.antenna, n.sg, n.carrier, n.nbr_list, n.nbr_system,
           n.nbr_ecp, n.nbr_dcs, n.nbr_cs, n.nbr_ant
    FROM hrx_cfg_cdma_nbr_list n
    JOIN cvn_instance_context c ON c.instance_id = n.cell_instance_id
    LEFT JOIN hrx_cfg_nbr_known_tmp nm
        ON (nm.nbr_system, nm.nbr_ecp, nm.nbr_cs) = (n.system_id, n.ecp, n.cell)
    WHERE n.cell_instance_id IN (SELECT * FROM hrx_cfg_reports.na_scenario_cells(p_scenario));

    INSERT INTO hrx_cfg_cdmaoffsystem_tmp
    SELECT system_id, ecp, cell, cell_name, antenna, sg, nbr_list, nbr_cs, nbr_ant, nbr_dcs,
           nbr_ecp, nbr_system
    FROM hrx_cfg_cdma_nbr WHERE nbr_system <> system_id;

    INSERT INTO hrx_cfg_cdmaunkdcs_tmp
    SELECT f.system_id, f.ecp, f.cell, f.cell_name, f.antenna, f.sg, f.nbr_system, f.nbr_ecp,
           f.nbr_dcs, f.nbr_cs, k.nbr_name, f.nbr_ant
    FROM hrx_cfg_cdma_nbr f
    JOIN hrx_cfg_nbr_known_tmp k USING (nbr_system, nbr_ecp, nbr_cs)
    WHERE NOT EXISTS (SELECT 1 FROM hrx_cfg_cell2 x WHERE (x.system_id, x.ecp, x.cell, x.dcs)
                      = (f.nbr_system, f.nbr_ecp, f.nbr_cs, f.nbr_dcs));

    INSERT INTO hrx_cfg_cdmaunkcells_tmp
    SELECT f.system_id, f.ecp, f.cell, f.cell_name, f.antenna, f.sg, f.nbr_system, f.nbr_ecp,
           f.nbr_cs, ''
    FROM hrx_cfg_cdma_nbr f
    WHERE NOT EXISTS (SELECT 1 FROM hrx_cfg_nbr_known_tmp k WHERE (k.nbr_system, k.nbr_ecp,
                      k.nbr_cs) = (f.nbr_system, f.nbr_ecp, f.nbr_cs));

    INSERT INTO hrx_cfg_cdmaunkfaces_tmp
    SELECT f.system_id, f.ecp, f.cell, f.cell_name, f.antenna, f.sg, f.nbr_list, f.nbr_system,
           f.nbr_ecp, f.nbr_cs, k.nbr_name, f.nbr_ant
    FROM hrx_cfg_cdma_nbr f
    JOIN hrx_cfg_nbr_known_tmp k USING (nbr_system, nbr_ecp, nbr_cs)
    WHERE NOT EXISTS (SELECT 1 FROM hrx_cfg_fci x WHERE (x.system_id, x.ecp, x.cell, x.antenna)
                      = (f.nbr_system, f.nbr_ecp, f.nbr_cs, f.nbr_ant));

    INSERT INTO hrx_cfg_cdmanonrecip_tmp
    SELECT f.system_id, f.ecp, f.cell, f.cell_name, f.antenna, f.sg, f.nbr_list, f.carrier,
           f.nbr_system, f.nbr_ecp, f.nbr_cs, k.nbr_name, f.nbr_ant
    FROM hrx_cfg_cdma_nbr f
    JOIN hrx_cfg_nbr_known_tmp k USING (nbr_system, nbr_ecp, nbr_cs)
    WHERE EXISTS (SELECT 1 FROM hrx_cfg_fci x WHERE (x.system_id, x.ecp, x.cell, x.antenna)
                  = (f.nbr_system, f.nbr_ecp, f.nbr_cs, f.nbr_ant))
      AND NOT EXISTS (SELECT 1 FROM hrx_cfg_cdma_nbr_list r
                      WHERE (r.system_id, r.ecp, r.cell, r.antenna, r.nbr_system, r.nbr_ecp,
                             r.nbr_cs, r.nbr_ant, r.carrier)
                          = (f.nbr_system, f.nbr_ecp, f.nbr_cs, f.nbr_ant, f.system_id, f.ecp,
                             f.cell, f.antenna, f.carrier));
END
$$;

-- na_mahonbraudit(scenario id): empties hrx_cfg_maho_list and the seven finding tables and
-- fills them for the scenario's cells from the MAHO neighbour lists. A neighbour cell is
-- known when CELL2 holds its System, ECP and cell; a face (PAF) when hrx_cfg_fci holds it.
-- Findings, one row per list entry of a scenario cell:
--   hrx_cfg_mahooffsystem_tmp: the neighbour's System differs from the cell's (columns
--     system_id, ecp, cell, cell_name, antenna, sg, prim_list, nbr_cs, nbr_paf, mcn,
--     nbr_dcs, nbr_ecp, nbr_system);
--   hrx_cfg_mahounkdcs_tmp: a known neighbour cell that CELL2 does not hold with the
--     entry's DCS (system_id .. sg, prim_list, nbr_system, nbr_ecp, nbr_dcs, nbr_cs,
--     nbr_name, nbr_paf);
--   hrx_cfg_mahounkcells_tmp: the neighbour cell is not in CELL2 (system_id .. sg,
--     prim_list, nbr_system, nbr_ecp, nbr_cs, nbr_name);
--   hrx_cfg_mahounkfaces_tmp: a known neighbour cell without the face in hrx_cfg_fci
--     (system_id .. sg, prim_list, nbr_system, nbr_ecp, nbr_cs, nbr_name, nbr_paf);
--   hrx_cfg_mahononrecip_tmp: an existing neighbour face that does not list the cell's
--     face in any list (the columns of hrx_cfg_mahounkfaces_tmp);
--   hrx_cfg_mahobeacon_tmp: an existing neighbour face that does not transmit the entry's
--     MAHO channel (hrx_cfg_maho_chan) (system_id .. sg, prim_list, nbr_system, nbr_ecp,
--     nbr_cs, nbr_name, nbr_paf, mcn);
--   hrx_cfg_na_mahocochan_tmp: a neighbour face with a voice channel of the cell's face,
--     with "Y"/"N" for equal SAT and DVCC codes (system_id .. sg, chan, flca, tech, sat,
--     co_sat, dvcc, co_dvcc, prim_list, nbr_system, nbr_ecp, nbr_cs, nbr_name, nbr_paf,
--     nbr_sg, nbr_chan, nbr_flca, nbr_tech, nbr_sat, nbr_dvcc).
CREATE OR REPLACE FUNCTION hrx_cfg_reports.na_mahonbraudit(p_scenario integer) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM hrx_cfg_maho_list;
    DELETE FROM hrx_cfg_mahooffsystem_tmp;
    DELETE FROM hrx_cfg_mahounkdcs_tmp;
    DELETE FROM hrx_cfg_mahounkcells_tmp;
    DELETE FROM hrx_cfg_mahounkfaces_tmp;
    DELETE FROM hrx_cfg_mahononrecip_tmp;
    DELETE FROM hrx_cfg_mahobeacon_tmp;
    DELETE FROM hrx_cfg_na_mahocochan_tmp;
    PERFORM hrx_cfg_reports.na_known_cells(false);

    INSERT INTO hrx_cfg_maho_list
    SELECT c.parentinstance_id, n.cell_instance_id, n.system_id, n.ecp, n.cell,
           coalesce(nm.nbr_name, ''), n.antenna, n.sg, n.prim_list, n.nbr_system, n.nbr_ecp,
           n.nbr_dcs, n.nbr_cs, n.nbr_paf, n.nbr_sg, n.mcn
    FROM hrx_cfg_maho_nbr_list n
    JOIN cvn_instance_context c ON c.instance_id = n.cell_instance_id
    LEFT JOIN hrx_cfg_nbr_known_tmp nm
        ON (nm.nbr_system, nm.nbr_ecp, nm.nbr_cs) = (n.system_id, n.ecp, n.cell)
    WHERE n.cell_instance_id IN (SELECT * FROM hrx_cfg_reports.na_scenario_cells(p_scenario));

    INSERT INTO hrx_cfg_mahooffsystem_tmp
    SELECT system_id, ecp, cell, cell_name, antenna, sg, prim_list, nbr_cs, nbr_paf, mcn,
           nbr_dcs, nbr_ecp, nbr_system
    FROM hrx_cfg_maho_list WHERE nbr_system <> system_id;

    INSERT INTO hrx_cfg_mahounkdcs_tmp
    SELECT f.system_id, f.ecp, f.cell, f.cell_name, f.antenna, f.sg, f.prim_list, f.nbr_system,
           f.nbr_ecp, f.nbr_dcs, f.nbr_cs, k.nbr_name, f.nbr_paf
    FROM hrx_cfg_maho_list f
    JOIN hrx_cfg_nbr_known_tmp k USING (nbr_system, nbr_ecp, nbr_cs)
    WHERE NOT EXISTS (SELECT 1 FROM hrx_cfg_cell2 x WHERE (x.system_id, x.ecp, x.cell, x.dcs)
                      = (f.nbr_system, f.nbr_ecp, f.nbr_cs, f.nbr_dcs));

    INSERT INTO hrx_cfg_mahounkcells_tmp
    SELECT f.system_id, f.ecp, f.cell, f.cell_name, f.antenna, f.sg, f.prim_list, f.nbr_system,
           f.nbr_ecp, f.nbr_cs, ''
    FROM hrx_cfg_maho_list f
    WHERE NOT EXISTS (SELECT 1 FROM hrx_cfg_nbr_known_tmp k WHERE (k.nbr_system, k.nbr_ecp,
                      k.nbr_cs) = (f.nbr_system, f.nbr_ecp, f.nbr_cs));

    INSERT INTO hrx_cfg_mahounkfaces_tmp
    SELECT f.system_id, f.ecp, f.cell, f.cell_name, f.antenna, f.sg, f.prim_list, f.nbr_system,
           f.nbr_ecp, f.nbr_cs, k.nbr_name, f.nbr_paf
    FROM hrx_cfg_maho_list f
    JOIN hrx_cfg_nbr_known_tmp k USING (nbr_system, nbr_ecp, nbr_cs)
    WHERE NOT EXISTS (SELECT 1 FROM hrx_cfg_fci x WHERE (x.system_id, x.ecp, x.cell, x.antenna)
                      = (f.nbr_system, f.nbr_ecp, f.nbr_cs, f.nbr_paf));

    INSERT INTO hrx_cfg_mahononrecip_tmp
    SELECT f.system_id, f.ecp, f.cell, f.cell_name, f.antenna, f.sg, f.prim_list, f.nbr_system,
           f.nbr_ecp, f.nbr_cs, k.nbr_name, f.nbr_paf
    FROM hrx_cfg_maho_list f
    JOIN hrx_cfg_nbr_known_tmp k USING (nbr_system, nbr_ecp, nbr_cs)
    WHERE EXISTS (SELECT 1 FROM hrx_cfg_fci x WHERE (x.system_id, x.ecp, x.cell, x.antenna)
                  = (f.nbr_system, f.nbr_ecp, f.nbr_cs, f.nbr_paf))
      AND NOT EXISTS (SELECT 1 FROM hrx_cfg_maho_nbr_list r
                      WHERE (r.system_id, r.ecp, r.cell, r.antenna, r.nbr_system, r.nbr_ecp,
                             r.nbr_cs, r.nbr_paf)
                          = (f.nbr_system, f.nbr_ecp, f.nbr_cs, f.nbr_paf, f.system_id, f.ecp,
                             f.cell, f.antenna));

    INSERT INTO hrx_cfg_mahobeacon_tmp
    SELECT f.system_id, f.ecp, f.cell, f.cell_name, f.antenna, f.sg, f.prim_list, f.nbr_system,
           f.nbr_ecp, f.nbr_cs, k.nbr_name, f.nbr_paf, f.mcn
    FROM hrx_cfg_maho_list f
    JOIN hrx_cfg_nbr_known_tmp k USING (nbr_system, nbr_ecp, nbr_cs)
    WHERE EXISTS (SELECT 1 FROM hrx_cfg_fci x WHERE (x.system_id, x.ecp, x.cell, x.antenna)
                  = (f.nbr_system, f.nbr_ecp, f.nbr_cs, f.nbr_paf))
      AND NOT EXISTS (SELECT 1 FROM hrx_cfg_maho_chan m
                      WHERE (m.system_id, m.ecp, m.cell, m.antenna, m.mcn)
                          = (f.nbr_system, f.nbr_ecp, f.nbr_cs, f.nbr_paf, f.mcn));

    INSERT INTO hrx_cfg_na_mahocochan_tmp
    SELECT f.system_id, f.ecp, f.cell, f.cell_name, f.antenna, f.sg, a.chan, a.flca, a.tech,
           a.sat, CASE WHEN a.sat = b.sat THEN 'Y' ELSE 'N' END, a.dvcc,
           CASE WHEN a.dvcc = b.dvcc THEN 'Y' ELSE 'N' END, f.prim_list, f.nbr_system,
           f.nbr_ecp, f.nbr_cs, coalesce(k.nbr_name, ''), f.nbr_paf, f.nbr_sg, b.chan, b.flca,
           b.tech, b.sat, b.dvcc
    FROM hrx_cfg_maho_list f
    JOIN hrx_cfg_face_chan a ON (a.system_id, a.ecp, a.cell, a.antenna)
                              = (f.system_id, f.ecp, f.cell, f.antenna)
    JOIN hrx_cfg_face_chan b ON (b.system_id, b.ecp, b.cell, b.antenna, b.chan)
                              = (f.nbr_system, f.nbr_ecp, f.nbr_cs, f.nbr_paf, a.chan)
    LEFT JOIN hrx_cfg_nbr_known_tmp k USING (nbr_system, nbr_ecp, nbr_cs);
END
$$;

-- The directed retry audit's data. hrx_cfg_drl_list: each setup face's (cell, antenna)
-- directed retry list entries (seq from 1), each naming a cell of the same System and ECP
-- and its setup face. hrx_cfg_ceqsu2_face and hrx_cfg_ceqcom1_face: the setup faces of the
-- CEQSU2 and CEQCOM1 data, one row per face.
CREATE TABLE IF NOT EXISTS hrx_cfg_drl_list (
    cell_instance_id integer,
    system_id        integer,
    ecp              integer,
    cell             integer,
    antenna          integer,
    seq              integer,
    drl_cs           integer,
    drl_face         integer
);
CREATE INDEX IF NOT EXISTS hrx_cfg_drl_list_cell ON hrx_cfg_drl_list (cell_instance_id);
CREATE INDEX IF NOT EXISTS hrx_cfg_drl_list_pair
    ON hrx_cfg_drl_list (system_id, ecp, cell, antenna, drl_cs, drl_face);
CREATE TABLE IF NOT EXISTS hrx_cfg_ceqsu2_face (
    system_id integer,
    ecp       integer,
    cell      integer,
    face      integer
);
CREATE INDEX IF NOT EXISTS hrx_cfg_ceqsu2_face_key ON hrx_cfg_ceqsu2_face (system_id, ecp, cell, face);
CREATE TABLE IF NOT EXISTS hrx_cfg_ceqcom1_face (LIKE hrx_cfg_ceqsu2_face);
CREATE INDEX IF NOT EXISTS hrx_cfg_ceqcom1_face_key ON hrx_cfg_ceqcom1_face (system_id, ecp, cell, face);

-- The DCA audit's data. hrx_cfg_ctm_member: the CTM trunk members, each with its TNN
-- (switch_id, tg, tm) and its radio (face, SG, VRG, VRNO, channel, codes and states) and its
-- DCA activation. hrx_cfg_dca_int_tnn: each trunk member's DCA interfering TNN list, each
-- entry active or not ('y'/'n') and naming a member by System, ECP, DCS and TNN.
CREATE TABLE IF NOT EXISTS hrx_cfg_ctm_member (
    system_id   integer,
    ecp         integer,
    cell        integer,
    antenna     integer,
    sg          integer,
    vrg         integer,
    vrno        integer,
    switch_id   integer,
    tpp_trk_mbr integer,
    tg          integer,
    tm          integer,
    trk_stat    varchar(8),
    ts          integer,
    vr_chnl     integer,
    sat         integer,
    dvcc        integer,
    vr_stat     varchar(8),
    tpp         integer,
    mtype       varchar(8),
    dcs         integer,
    dca_act     varchar(1)
);
CREATE INDEX IF NOT EXISTS hrx_cfg_ctm_member_tnn
    ON hrx_cfg_ctm_member (system_id, ecp, switch_id, tg, tm);
CREATE TABLE IF NOT EXISTS hrx_cfg_dca_int_tnn (
    cell_instance_id integer,
    system_id        integer,
    ecp              integer,
    cell             integer,
    switch_id        integer,
    tg               integer,
    tm               integer,
    dca_active       varchar(1),
    intf_system      integer,
    intf_ecp         integer,
    intf_dcs         integer,
    intf_sw_id       integer,
    intf_tg          integer,
    intf_tm          integer
);
CREATE INDEX IF NOT EXISTS hrx_cfg_dca_int_tnn_cell ON hrx_cfg_dca_int_tnn (cell_instance_id);
CREATE INDEX IF NOT EXISTS hrx_cfg_dca_int_tnn_pair
    ON hrx_cfg_dca_int_tnn (system_id, ecp, switch_id, tg, tm, intf_system, intf_ecp, intf_sw_id,
                            intf_tg, intf_tm);

-- The reselection audit's data. hrx_cfg_resel_list: each face's reselection list entries,
-- naming a neighbour face (PAF) by System, ECP, DCS and cell with the technology, channel and
-- non-local parameters the list holds for it. hrx_cfg_resel_equip: each face's equipage:
-- its cell's state, technology, channel, the parameters, and its radios' states ('e'
-- equipped).
CREATE TABLE IF NOT EXISTS hrx_cfg_resel_list (
    cell_instance_id integer,
    system_id        integer,
    ecp              integer,
    cell             integer,
    antenna          integer,
    nbr_system       integer,
    nbr_ecp          integer,
    nbr_dcs          integer,
    nbr_cs           integer,
    nbr_paf          integer,
    nbr_tech         varchar(8),
    nbr_chan         integer,
    nbr_atten        integer,
    nbr_rss_access   integer,
    nbr_rsl_thresh   integer,
    nbr_dvcc         integer
);
CREATE INDEX IF NOT EXISTS hrx_cfg_resel_list_cell ON hrx_cfg_resel_list (cell_instance_id);
CREATE INDEX IF NOT EXISTS hrx_cfg_resel_list_pair
    ON hrx_cfg_resel_list (system_id, ecp, cell, antenna, nbr_system, nbr_ecp, nbr_cs, nbr_paf);
CREATE TABLE IF NOT EXISTS hrx_cfg_resel_equip (
    system_id   integer,
    ecp         integer,
    cell        integer,
    antenna     integer,
    cell_stat   varchar(1),
    tech        varchar(8),
    chan        integer,
    atten       integer,
    rss_access  integer,
    rsl_thresh  integer,
    dvcc        integer,
    su_ts1_stat varchar(1),
    ts2_stat    varchar(1),
    ts3_stat    varchar(1)
);
CREATE INDEX IF NOT EXISTS hrx_cfg_resel_equip_face ON hrx_cfg_resel_equip (system_id, ecp, cell, antenna);

-- The temporary tables of these audits, made by the 430 session step.
CREATE OR REPLACE FUNCTION cvcompat.session_init_430_audits() RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_drl (
        ecp_instance_id integer, cell_instance_id integer, system_id integer, ecp integer,
        cell integer, cell_name varchar(32), antenna integer, seq integer, drl_cs integer,
        drl_name varchar(32), drl_face integer) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_drl_face_tmp (LIKE hrx_cfg_drl) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_drlunkcells_tmp (
        ecp integer, cell integer, cell_name varchar(32), antenna integer, drl_cs integer,
        drl_name varchar(32)) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_drlunkfaces_tmp (
        ecp integer, cell integer, cell_name varchar(32), antenna integer, drl_cs integer,
        drl_name varchar(32), drl_face integer) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_drlnonrecip_tmp (LIKE hrx_cfg_drlunkfaces_tmp)
        ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_drlnotnbr_tmp (LIKE hrx_cfg_drlunkfaces_tmp)
        ON COMMIT DELETE ROWS;
    -- One row shape for the DCA entries and their findings: the listing member, the entry,
    -- the listed member.
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_ctm_dca_int (
        ecp_instance_id integer, cell_instance_id integer, system_id integer, ecp integer,
        cell integer, cell_name varchar(32), antenna integer, sg integer, vrg integer,
        vrno integer, switch_id integer, tpp_trk_mbr integer, tg integer, tm integer,
        trk_stat varchar(8), ts integer, vr_chnl integer, sat integer, dvcc integer,
        vr_stat varchar(8), dca_active varchar(1), intf_sw_id integer, intf_tg integer,
        intf_tm integer, intf_tpp integer, intf_mtype varchar(8), intf_dcs integer,
        intf_ecp integer, intf_system integer, intf_vr_chnl integer, intf_sat integer,
        intf_dvcc integer, intf_vr_stat varchar(8), intf_cs integer, intf_cs_name varchar(32),
        intf_ant integer, intf_sg integer, intf_vrg integer, intf_vrno integer,
        intf_tnk_stat varchar(8), intf_ts integer, intf_dca_act varchar(1))
        ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_dcaoffsystem_tmp (LIKE hrx_cfg_ctm_dca_int)
        ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_dcaunktnks_tmp (LIKE hrx_cfg_ctm_dca_int)
        ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_dcanoncoch_tmp (LIKE hrx_cfg_ctm_dca_int)
        ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_dcanonrecip_tmp (LIKE hrx_cfg_ctm_dca_int)
        ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_ctm_dca_int_tmp (LIKE hrx_cfg_ctm_dca_int)
        ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_resel (
        ecp_instance_id integer, cell_instance_id integer, system_id integer, ecp integer,
        cell integer, cell_name varchar(32), antenna integer, nbr_system integer,
        nbr_ecp integer, nbr_dcs integer, nbr_cs integer, nbr_paf integer,
        nbr_tech varchar(8), nbr_chan integer, nbr_atten integer, nbr_rss_access integer,
        nbr_rsl_thresh integer, nbr_dvcc integer) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_resel_eq_tmp (
        LIKE hrx_cfg_resel, nbr_name varchar(32), own_stat varchar(1), ceq_stat varchar(1),
        ceq_tech varchar(8), ceq_chan integer, ceq_atten integer, ceq_rss_access integer,
        ceq_rsl_thresh integer, ceq_dvcc integer, su_ts1_stat varchar(1), ts2_stat varchar(1),
        ts3_stat varchar(1)) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_na_reseloffsystem_tmp (
        system_id integer, ecp integer, cell integer, cell_name varchar(32), antenna integer,
        nbr_cs integer, nbr_paf integer, nbr_tech varchar(8), nbr_chan integer,
        nbr_dcs integer, nbr_ecp integer, nbr_system integer) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_na_reselunkdcs_tmp (
        system_id integer, ecp integer, cell integer, cell_name varchar(32), antenna integer,
        nbr_system integer, nbr_ecp integer, nbr_dcs integer, nbr_cs integer,
        nbr_name varchar(32), nbr_paf integer) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_na_reselunkcells_tmp (
        system_id integer, ecp integer, cell integer, cell_name varchar(32), antenna integer,
        nbr_system integer, nbr_ecp integer, nbr_cs integer,
        nbr_name varchar(32)) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_na_reselunkfaces_tmp (
        system_id integer, ecp integer, cell integer, cell_name varchar(32), antenna integer,
        nbr_system integer, nbr_ecp integer, nbr_cs integer, nbr_name varchar(32),
        nbr_paf integer) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_na_reselnonrecip_tmp (LIKE hrx_cfg_na_reselunkfaces_tmp)
        ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_na_reselinvch_tmp (
        LIKE hrx_cfg_na_reselunkfaces_tmp, nbr_tech varchar(8), nbr_chan integer)
        ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_na_reselalleq_tmp (
        system_id integer, ecp integer, cell integer, cell_name varchar(32), antenna integer,
        cell_stat varchar(1), nbr_system integer, nbr_ecp integer, nbr_cs integer,
        nbr_name varchar(32), nbr_paf integer, nbr_stat varchar(1), nbr_tech varchar(8),
        nbr_chan integer, su_ts1_stat varchar(1), ts2_stat varchar(1),
        ts3_stat varchar(1)) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_na_reselnomtch_tmp (
        LIKE hrx_cfg_na_reselinvch_tmp, nbr_atten integer, ceq_atten integer,
        nbr_rss_access integer, ceq_rss_access integer, nbr_rsl_thresh integer,
        ceq_rsl_thresh integer, nbr_dvcc integer, ceq_dvcc integer) ON COMMIT DELETE ROWS;
END
$$;


-- The cells under one instance (a System): the instance and everything under it.
CREATE OR REPLACE FUNCTION hrx_cfg_reports.na_instance_cells(p_instance integer)
RETURNS SETOF integer LANGUAGE sql STABLE AS $$
    WITH RECURSIVE under (instance_id) AS (
        SELECT p_instance
        UNION
        SELECT c.instance_id FROM cvn_instance_context c JOIN under u
            ON c.parentinstance_id = u.instance_id)
    SELECT instance_id FROM under
$$;

-- na_drlaudit(System instance id): empties hrx_cfg_drl and the four finding tables and fills
-- them for the System's cells from the directed retry lists. A retry cell is known when
-- CELL1 or CELL2 holds it (on the entry's System and ECP); a setup face when CEQSU2 or
-- CEQCOM1 holds it. Findings, one row per list entry:
--   hrx_cfg_drlunkcells_tmp: the retry cell is not known (ecp, cell, cell_name, antenna,
--     drl_cs, drl_name);
--   hrx_cfg_drlunkfaces_tmp: a known retry cell without the setup face (ecp .. antenna,
--     drl_cs, drl_name, drl_face);
--   hrx_cfg_drlnonrecip_tmp: an existing retry face whose own list does not name the
--     entry's face (the columns of hrx_cfg_drlunkfaces_tmp);
--   hrx_cfg_drlnotnbr_tmp: an existing retry face that is not an AMPS group 1 neighbour of
--     the entry's face (the same columns).
CREATE OR REPLACE FUNCTION hrx_cfg_reports.na_drlaudit(p_system integer) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM hrx_cfg_drl;
    DELETE FROM hrx_cfg_drlunkcells_tmp;
    DELETE FROM hrx_cfg_drlunkfaces_tmp;
    DELETE FROM hrx_cfg_drlnonrecip_tmp;
    DELETE FROM hrx_cfg_drlnotnbr_tmp;
    PERFORM hrx_cfg_reports.na_known_cells(true);

    INSERT INTO hrx_cfg_drl
    SELECT c.parentinstance_id, n.cell_instance_id, n.system_id, n.ecp, n.cell,
           coalesce(nm.nbr_name, ''), n.antenna, n.seq, n.drl_cs, coalesce(k.nbr_name, ''),
           n.drl_face
    FROM hrx_cfg_drl_list n
    JOIN cvn_instance_context c ON c.instance_id = n.cell_instance_id
    LEFT JOIN hrx_cfg_nbr_known_tmp nm
        ON (nm.nbr_system, nm.nbr_ecp, nm.nbr_cs) = (n.system_id, n.ecp, n.cell)
    LEFT JOIN hrx_cfg_nbr_known_tmp k
        ON (k.nbr_system, k.nbr_ecp, k.nbr_cs) = (n.system_id, n.ecp, n.drl_cs)
    WHERE n.cell_instance_id IN (SELECT * FROM hrx_cfg_reports.na_instance_cells(p_system));
    ANALYZE hrx_cfg_drl;

    INSERT INTO hrx_cfg_drlunkcells_tmp
    SELECT f.ecp, f.cell, f.cell_name, f.antenna, f.drl_cs, ''
    FROM hrx_cfg_drl f
    WHERE NOT EXISTS (SELECT 1 FROM hrx_cfg_nbr_known_tmp k WHERE (k.nbr_system, k.nbr_ecp,
                      k.nbr_cs) = (f.system_id, f.ecp, f.drl_cs));

    INSERT INTO hrx_cfg_drlunkfaces_tmp
    SELECT f.ecp, f.cell, f.cell_name, f.antenna, f.drl_cs, f.drl_name, f.drl_face
    FROM hrx_cfg_drl f
    JOIN hrx_cfg_nbr_known_tmp k ON (k.nbr_system, k.nbr_ecp, k.nbr_cs)
                                  = (f.system_id, f.ecp, f.drl_cs)
    WHERE NOT EXISTS (SELECT 1 FROM hrx_cfg_ceqsu2_face x WHERE (x.system_id, x.ecp, x.cell,
                      x.face) = (f.system_id, f.ecp, f.drl_cs, f.drl_face))
      AND NOT EXISTS (SELECT 1 FROM hrx_cfg_ceqcom1_face x WHERE (x.system_id, x.ecp, x.cell,
                      x.face) = (f.system_id, f.ecp, f.drl_cs, f.drl_face));

    -- The entries naming an existing setup face, for the two checks below.
    DELETE FROM hrx_cfg_drl_face_tmp;
    INSERT INTO hrx_cfg_drl_face_tmp
    SELECT f.* FROM hrx_cfg_drl f
    JOIN hrx_cfg_nbr_known_tmp k ON (k.nbr_system, k.nbr_ecp, k.nbr_cs)
                                  = (f.system_id, f.ecp, f.drl_cs)
    WHERE EXISTS (SELECT 1 FROM hrx_cfg_ceqsu2_face x WHERE (x.system_id, x.ecp, x.cell, x.face)
                  = (f.system_id, f.ecp, f.drl_cs, f.drl_face))
       OR EXISTS (SELECT 1 FROM hrx_cfg_ceqcom1_face x WHERE (x.system_id, x.ecp, x.cell, x.face)
                  = (f.system_id, f.ecp, f.drl_cs, f.drl_face));

    INSERT INTO hrx_cfg_drlnonrecip_tmp
    SELECT f.ecp, f.cell, f.cell_name, f.antenna, f.drl_cs, f.drl_name, f.drl_face
    FROM hrx_cfg_drl_face_tmp f
    WHERE NOT EXISTS (SELECT 1 FROM hrx_cfg_drl_list r
                      WHERE (r.system_id, r.ecp, r.cell, r.antenna, r.drl_cs, r.drl_face)
                          = (f.system_id, f.ecp, f.drl_cs, f.drl_face, f.cell, f.antenna));

    INSERT INTO hrx_cfg_drlnotnbr_tmp
    SELECT f.ecp, f.cell, f.cell_name, f.antenna, f.drl_cs, f.drl_name, f.drl_face
    FROM hrx_cfg_drl_face_tmp f
    WHERE NOT EXISTS (SELECT 1 FROM hrx_cfg_amps_nbr a
                      WHERE (a.system_id, a.ecp, a.cell, a.antenna, a.nbr_system, a.nbr_ecp,
                             a.nbr_cs, a.nbr_ant)
                          = (f.system_id, f.ecp, f.cell, f.antenna, f.system_id, f.ecp,
                             f.drl_cs, f.drl_face)
                        AND a.nbr_grp = 1);
END
$$;

-- na_dca_audit(System instance id): empties hrx_cfg_ctm_dca_int and the five finding tables
-- and fills them for the System's cells from the DCA interfering TNN lists; each row carries
-- the listing trunk member (hrx_cfg_ctm_member by System, ECP and TNN), the entry and the
-- listed member where CTM holds it. Every finding table has the population's columns.
-- Findings, one row per active entry ('y'):
--   hrx_cfg_dcaoffsystem_tmp: the listed member's System differs from the listing one's;
--   hrx_cfg_dcaunktnks_tmp: on the System, and CTM does not hold the listed TNN;
--   hrx_cfg_dcanoncoch_tmp: a listed member whose channel is neither the listing member's
--     channel nor next to it;
--   hrx_cfg_dcanonrecip_tmp: a listed member (co- or adjacent channel) without an active
--     entry naming the listing member back;
--   hrx_cfg_ctm_dca_int_tmp: the active entries that pass every check, by LAF (face).
CREATE OR REPLACE FUNCTION hrx_cfg_reports.na_dca_audit(p_system integer) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM hrx_cfg_ctm_dca_int;
    DELETE FROM hrx_cfg_dcaoffsystem_tmp;
    DELETE FROM hrx_cfg_dcaunktnks_tmp;
    DELETE FROM hrx_cfg_dcanoncoch_tmp;
    DELETE FROM hrx_cfg_dcanonrecip_tmp;
    DELETE FROM hrx_cfg_ctm_dca_int_tmp;
    PERFORM hrx_cfg_reports.na_known_cells(true);

    INSERT INTO hrx_cfg_ctm_dca_int
    SELECT c.parentinstance_id, n.cell_instance_id, n.system_id, n.ecp, n.cell,
           coalesce(nm.nbr_name, ''), o.antenna, o.sg, o.vrg, o.vrno, n.switch_id,
           o.tpp_trk_mbr, n.tg, n.tm, o.trk_stat, o.ts, o.vr_chnl, o.sat, o.dvcc, o.vr_stat,
           n.dca_active, n.intf_sw_id, n.intf_tg, n.intf_tm, i.tpp, i.mtype, n.intf_dcs,
           n.intf_ecp, n.intf_system, i.vr_chnl, i.sat, i.dvcc, i.vr_stat, i.cell,
           coalesce(ni.nbr_name, ''), i.antenna, i.sg, i.vrg, i.vrno, i.trk_stat, i.ts,
           i.dca_act
    FROM hrx_cfg_dca_int_tnn n
    JOIN cvn_instance_context c ON c.instance_id = n.cell_instance_id
    LEFT JOIN hrx_cfg_ctm_member o
        ON (o.system_id, o.ecp, o.switch_id, o.tg, o.tm)
         = (n.system_id, n.ecp, n.switch_id, n.tg, n.tm)
    LEFT JOIN hrx_cfg_ctm_member i
        ON (i.system_id, i.ecp, i.switch_id, i.tg, i.tm)
         = (n.intf_system, n.intf_ecp, n.intf_sw_id, n.intf_tg, n.intf_tm)
    LEFT JOIN hrx_cfg_nbr_known_tmp nm
        ON (nm.nbr_system, nm.nbr_ecp, nm.nbr_cs) = (n.system_id, n.ecp, n.cell)
    LEFT JOIN hrx_cfg_nbr_known_tmp ni
        ON (ni.nbr_system, ni.nbr_ecp, ni.nbr_cs) = (i.system_id, i.ecp, i.cell)
    WHERE n.cell_instance_id IN (SELECT * FROM hrx_cfg_reports.na_instance_cells(p_system));
    ANALYZE hrx_cfg_ctm_dca_int;

    INSERT INTO hrx_cfg_dcaoffsystem_tmp
    SELECT *
    FROM hrx_cfg_ctm_dca_int WHERE dca_active = 'y' AND intf_system <> system_id;

    INSERT INTO hrx_cfg_dcaunktnks_tmp
    SELECT *
    FROM hrx_cfg_ctm_dca_int
    WHERE dca_active = 'y' AND intf_system = system_id AND intf_cs IS NULL;

    INSERT INTO hrx_cfg_dcanoncoch_tmp
    SELECT *
    FROM hrx_cfg_ctm_dca_int
    WHERE dca_active = 'y' AND intf_system = system_id AND intf_cs IS NOT NULL
      AND abs(intf_vr_chnl - vr_chnl) > 1;

    -- Active entries to a known member on or next to the channel that does not name the
    -- listing member back; the rest of those entries are the sound ones listed by LAF.
    INSERT INTO hrx_cfg_dcanonrecip_tmp
    SELECT *
    FROM hrx_cfg_ctm_dca_int f
    WHERE dca_active = 'y' AND intf_system = system_id AND intf_cs IS NOT NULL
      AND abs(intf_vr_chnl - vr_chnl) <= 1
      AND NOT EXISTS (SELECT 1 FROM hrx_cfg_dca_int_tnn r
                      WHERE (r.system_id, r.ecp, r.switch_id, r.tg, r.tm, r.intf_system,
                             r.intf_ecp, r.intf_sw_id, r.intf_tg, r.intf_tm)
                          = (f.intf_system, f.intf_ecp, f.intf_sw_id, f.intf_tg, f.intf_tm,
                             f.system_id, f.ecp, f.switch_id, f.tg, f.tm)
                        AND r.dca_active = 'y');

    INSERT INTO hrx_cfg_ctm_dca_int_tmp
    SELECT * FROM hrx_cfg_ctm_dca_int
    WHERE dca_active = 'y' AND intf_system = system_id AND intf_cs IS NOT NULL
      AND abs(intf_vr_chnl - vr_chnl) <= 1
    EXCEPT ALL SELECT * FROM hrx_cfg_dcanonrecip_tmp;
END
$$;

-- na_reselaudit(scenario id): empties hrx_cfg_resel and the eight finding tables and fills
-- them for the scenario's cells from the reselection lists. A neighbour cell is known when
-- CELL2 holds its System, ECP and cell; a face when hrx_cfg_fci holds it; its equipage is
-- its hrx_cfg_resel_equip row. Findings, one row per list entry of a scenario cell:
--   hrx_cfg_na_reseloffsystem_tmp: the neighbour's System differs from the cell's;
--   hrx_cfg_na_reselunkdcs_tmp: a known neighbour cell that CELL2 does not hold with the
--     entry's DCS;
--   hrx_cfg_na_reselunkcells_tmp: the neighbour cell is not in CELL2;
--   hrx_cfg_na_reselunkfaces_tmp: a known neighbour cell without the face in hrx_cfg_fci;
--   hrx_cfg_na_reselnonrecip_tmp: an existing neighbour face whose list does not name the
--     cell's face;
--   hrx_cfg_na_reselinvch_tmp: an existing neighbour face with equipage whose
--     technology or channel differs from the entry's;
--   hrx_cfg_na_reselalleq_tmp: an existing neighbour face with equipage where the cell's
--     face (when it has equipage), the neighbour cell or one of its radios is not 'e';
--   hrx_cfg_na_reselnomtch_tmp: an existing neighbour face with equipage whose attenuation,
--     RSS access, RSL threshold or DVCC differs from the entry's.
-- Merge joins are off inside it: otherwise the planner sorts both lists for the reciprocity
-- check, about half the procedure's time.
CREATE OR REPLACE FUNCTION hrx_cfg_reports.na_reselaudit(p_scenario integer) RETURNS void
LANGUAGE plpgsql SET enable_mergejoin = off AS $$
BEGIN
    DELETE FROM hrx_cfg_resel;
    DELETE FROM hrx_cfg_na_reseloffsystem_tmp;
    DELETE FROM hrx_cfg_na_reselunkdcs_tmp;
    DELETE FROM hrx_cfg_na_reselunkcells_tmp;
    DELETE FROM hrx_cfg_na_reselunkfaces_tmp;
    DELETE FROM hrx_cfg_na_reselnonrecip_tmp;
    DELETE FROM hrx_cfg_na_reselinvch_tmp;
    DELETE FROM hrx_cfg_na_reselalleq_tmp;
    DELETE FROM hrx_cfg_na_reselnomtch_tmp;
    PERFORM hrx_cfg_reports.na_known_cells(false);

    INSERT INTO hrx_cfg_resel
    SELECT c.parentinstance_id, n.cell_instance_id, n.system_id, n.ecp, n.cell,
           coalesce(nm.nbr_name, ''), n.antenna, n.nbr_system, n.nbr_ecp, n.nbr_dcs, n.nbr_cs,
           n.nbr_paf, n.nbr_tech, n.nbr_chan, n.nbr_atten, n.nbr_rss_access, n.nbr_rsl_thresh,
           n.nbr_dvcc
    FROM hrx_cfg_resel_list n
    JOIN cvn_instance_context c ON c.instance_id = n.cell_instance_id
    LEFT JOIN hrx_cfg_nbr_known_tmp nm
        ON (nm.nbr_system, nm.nbr_ecp, nm.nbr_cs) = (n.system_id, n.ecp, n.cell)
    WHERE n.cell_instance_id IN (SELECT * FROM hrx_cfg_reports.na_scenario_cells(p_scenario));
    ANALYZE hrx_cfg_resel;

    INSERT INTO hrx_cfg_na_reseloffsystem_tmp
    SELECT system_id, ecp, cell, cell_name, antenna, nbr_cs, nbr_paf, nbr_tech, nbr_chan,
           nbr_dcs, nbr_ecp, nbr_system
    FROM hrx_cfg_resel WHERE nbr_system <> system_id;

    INSERT INTO hrx_cfg_na_reselunkdcs_tmp
    SELECT f.system_id, f.ecp, f.cell, f.cell_name, f.antenna, f.nbr_system, f.nbr_ecp,
           f.nbr_dcs, f.nbr_cs, k.nbr_name, f.nbr_paf
    FROM hrx_cfg_resel f
    JOIN hrx_cfg_nbr_known_tmp k USING (nbr_system, nbr_ecp, nbr_cs)
    WHERE NOT EXISTS (SELECT 1 FROM hrx_cfg_cell2 x WHERE (x.system_id, x.ecp, x.cell, x.dcs)
                      = (f.nbr_system, f.nbr_ecp, f.nbr_cs, f.nbr_dcs));

    INSERT INTO hrx_cfg_na_reselunkcells_tmp
    SELECT f.system_id, f.ecp, f.cell, f.cell_name, f.antenna, f.nbr_system, f.nbr_ecp,
           f.nbr_cs, ''
    FROM hrx_cfg_resel f
    WHERE NOT EXISTS (SELECT 1 FROM hrx_cfg_nbr_known_tmp k WHERE (k.nbr_system, k.nbr_ecp,
                      k.nbr_cs) = (f.nbr_system, f.nbr_ecp, f.nbr_cs));

    INSERT INTO hrx_cfg_na_reselunkfaces_tmp
    SELECT f.system_id, f.ecp, f.cell, f.cell_name, f.antenna, f.nbr_system, f.nbr_ecp,
           f.nbr_cs, k.nbr_name, f.nbr_paf
    FROM hrx_cfg_resel f
    JOIN hrx_cfg_nbr_known_tmp k USING (nbr_system, nbr_ecp, nbr_cs)
    WHERE NOT EXISTS (SELECT 1 FROM hrx_cfg_fci x WHERE (x.system_id, x.ecp, x.cell, x.antenna)
                      = (f.nbr_system, f.nbr_ecp, f.nbr_cs, f.nbr_paf));

    INSERT INTO hrx_cfg_na_reselnonrecip_tmp
    SELECT f.system_id, f.ecp, f.cell, f.cell_name, f.antenna, f.nbr_system, f.nbr_ecp,
           f.nbr_cs, k.nbr_name, f.nbr_paf
    FROM hrx_cfg_resel f
    JOIN hrx_cfg_nbr_known_tmp k USING (nbr_system, nbr_ecp, nbr_cs)
    WHERE EXISTS (SELECT 1 FROM hrx_cfg_fci x WHERE (x.system_id, x.ecp, x.cell, x.antenna)
                  = (f.nbr_system, f.nbr_ecp, f.nbr_cs, f.nbr_paf))
      AND NOT EXISTS (SELECT 1 FROM hrx_cfg_resel_list r
                      WHERE (r.system_id, r.ecp, r.cell, r.antenna, r.nbr_system, r.nbr_ecp,
                             r.nbr_cs, r.nbr_paf)
                          = (f.nbr_system, f.nbr_ecp, f.nbr_cs, f.nbr_paf, f.system_id, f.ecp,
                             f.cell, f.antenna));

    -- The entries to an existing face with equipage, for the three checks below.
    DELETE FROM hrx_cfg_resel_eq_tmp;
    INSERT INTO hrx_cfg_resel_eq_tmp
    SELECT f.*, k.nbr_name, o.cell_stat, q.cell_stat, q.tech, q.chan, q.atten, q.rss_access,
           q.rsl_thresh, q.dvcc, q.su_ts1_stat, q.ts2_stat, q.ts3_stat
    FROM hrx_cfg_resel f
    JOIN hrx_cfg_nbr_known_tmp k USING (nbr_system, nbr_ecp, nbr_cs)
    JOIN hrx_cfg_fci x ON (x.system_id, x.ecp, x.cell, x.antenna)
                        = (f.nbr_system, f.nbr_ecp, f.nbr_cs, f.nbr_paf)
    JOIN hrx_cfg_resel_equip q ON (q.system_id, q.ecp, q.cell, q.antenna)
                                = (f.nbr_system, f.nbr_ecp, f.nbr_cs, f.nbr_paf)
    LEFT JOIN hrx_cfg_resel_equip o ON (o.system_id, o.ecp, o.cell, o.antenna)
                                     = (f.system_id, f.ecp, f.cell, f.antenna);

    INSERT INTO hrx_cfg_na_reselinvch_tmp
    SELECT system_id, ecp, cell, cell_name, antenna, nbr_system, nbr_ecp, nbr_cs, nbr_name,
           nbr_paf, nbr_tech, nbr_chan
    FROM hrx_cfg_resel_eq_tmp WHERE (ceq_tech, ceq_chan) IS DISTINCT FROM (nbr_tech, nbr_chan);

    INSERT INTO hrx_cfg_na_reselalleq_tmp
    SELECT system_id, ecp, cell, cell_name, antenna, coalesce(own_stat, ''), nbr_system,
           nbr_ecp, nbr_cs, nbr_name, nbr_paf, ceq_stat, ceq_tech, ceq_chan, su_ts1_stat,
           ts2_stat, ts3_stat
    FROM hrx_cfg_resel_eq_tmp
    WHERE coalesce(own_stat, 'e') <> 'e' OR coalesce(ceq_stat, '') <> 'e'
       OR coalesce(su_ts1_stat, 'e') <> 'e' OR coalesce(ts2_stat, 'e') <> 'e'
       OR coalesce(ts3_stat, 'e') <> 'e';

    INSERT INTO hrx_cfg_na_reselnomtch_tmp
    SELECT system_id, ecp, cell, cell_name, antenna, nbr_system, nbr_ecp, nbr_cs, nbr_name,
           nbr_paf, nbr_tech, nbr_chan, nbr_atten, ceq_atten, nbr_rss_access, ceq_rss_access,
           nbr_rsl_thresh, ceq_rsl_thresh, nbr_dvcc, ceq_dvcc
    FROM hrx_cfg_resel_eq_tmp
    WHERE (ceq_atten, ceq_rss_access, ceq_rsl_thresh, ceq_dvcc)
          IS DISTINCT FROM (nbr_atten, nbr_rss_access, nbr_rsl_thresh, nbr_dvcc);
END
$$;
