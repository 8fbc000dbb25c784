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
