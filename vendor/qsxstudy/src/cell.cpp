#include "qsxstudy/cell.h"

#include <cstring>
#include <memory>

#include "kitext/tokenizer.h"
#include "qsxstudy/ecp.h"
#include "qsxstudy/networkentities.h"

namespace {

// The entry of `list` whose key is `key`, when it is of type T.
template <class T>
T* findByKey(const RWCollection& list, const RWEString& key) {
    const RWCollectableString probe(key);
    return dynamic_cast<T*>(list.find(&probe));
}

// The first fields of a key split at "-", empty fields kept.
struct KeyFields {
    explicit KeyFields(const RWEString& key) : tokens(key, 0) {}
    RWEString next() { return tokens.next('-'); }
    Tokenizer tokens;
};

}  // namespace

Cell::Cell(const RWEString& key, const RWEString& instanceId_, const RWEString& localKey_)
    : RWCollectableString(key), instanceId(instanceId_), localKey(localKey_) {}

Cell::Cell(CvTokenizer& row) {
    instanceId = row.next();
    localKey = row.next();
    const RWEString system = row.next();
    const RWEString ecp = row.next();
    static_cast<RWCString&>(*this) = system + "-" + ecp + "-" + localKey;
}

Cell::Cell(CvTokenizer& row, int) : RWCollectableString(row.next()) {
    instanceId = row.next();
    localKey = row.next();
    fr0tech = row.next();
    dsetup = row.next();
}

Cell::~Cell() { antennaList.clearAndDestroy(); }

RWEString Cell::systemId() const {
    KeyFields key(*this);
    return key.next();
}

RWEString Cell::ecpId() const {
    KeyFields key(*this);
    key.next();
    return key.next();
}

void Cell::addAntenna(Antenna* antenna) {
    std::unique_ptr<Antenna> owned(antenna);
    antennaList.insert(owned.get());
    owned.release();
}

int Cell::kivarro() const {
    return fr0tech.length() >= 3 && std::strncmp(fr0tech.data(), "rcs", 3) == 0 ? 1 : 0;
}

CellReader::CellReader(RWCollection& ecps) : _ecps(ecps) {}

CellReader::CellReader(Cell* cell, RWCollection& ecps) : _ecps(ecps), _cell(cell) {}

CellReader::CellReader(Antenna* antenna, RWCollection& ecps) : _ecps(ecps), _antenna(antenna) {}

CellReader::~CellReader() = default;

void CellReader::addObject(const RWEString&, const RWEString&, CvTokenizer& row) {
    if (section == "Cells")
        addCells(row);
    else if (section == "Antennas")
        addAntennas(row);
    else if (section == "VoiceLAFs")
        addVoiceLAFs(row);
}

void CellReader::addCells(CvTokenizer& row) {
    auto cell = std::make_unique<Cell>(row, 1);
    if (ECP* ecp = findByKey<ECP>(_ecps, cell->systemId() + "-" + cell->ecpId())) ecp->addCell(cell.release());
}

void CellReader::addAntennas(CvTokenizer& row) {
    auto antenna = std::make_unique<Antenna>(row);
    KeyFields key(antenna->fullKey());
    const RWEString system = key.next();
    const RWEString ecpKey = system + "-" + key.next();
    const RWEString cellKey = ecpKey + "-" + key.next();
    ECP* ecp = findByKey<ECP>(_ecps, ecpKey);
    Cell* cell = ecp ? findByKey<Cell>(ecp->cellList(), cellKey) : nullptr;
    if (cell) cell->addAntenna(antenna.release());
}

void CellReader::addVoiceLAFs(CvTokenizer& row) {
    auto voiceLAF = std::make_unique<VoiceLAF>(row);
    KeyFields key(voiceLAF->fullKey());
    const RWEString system = key.next();
    const RWEString ecpKey = system + "-" + key.next();
    const RWEString cellKey = ecpKey + "-" + key.next();
    const RWEString antennaKey = cellKey + "-" + key.next();
    ECP* ecp = findByKey<ECP>(_ecps, ecpKey);
    Cell* cell = ecp ? findByKey<Cell>(ecp->cellList(), cellKey) : nullptr;
    Antenna* antenna = cell ? findByKey<Antenna>(cell->antennaList, antennaKey) : nullptr;
    if (antenna) antenna->addVoiceLAF(voiceLAF.release());
}

RWEString CellReader::sql() const {
    return "select ic.fullkey, t.instance_id, t.localkey, ce.fr0tech, ceq.dsetup from cvn_entity e, "
           "cvda_scenario_instance_tmp t "
           "left join hrx_cfg_cell ce on ce.instance_id = t.instance_id "
           "left join hrx_cfg_ceqsu2 ceq on ceq.instance_id = t.instance_id, "
           "cvn_context cn, cvn_instance_context ic where t.entity_id = e.entity_id and "
           "e.entity_name = 'Cell' and cn.context_use = 'R' and ic.context_id = cn.context_id and "
           "ic.instance_id = t.instance_id ";
}

RWEString CellReader::antennaSql() const {
    return "select ic.fullkey, t.instance_id, t.localkey from cvn_entity e, "
           "cvda_scenario_instance_tmp t, cvn_context cn, cvn_instance_context ic where "
           "t.entity_id = e.entity_id and e.entity_name = 'Antenna' and cn.context_use = 'R' and "
           "ic.context_id = cn.context_id and ic.instance_id = t.instance_id ";
}

// The sequence flags are 1 for 'f', 'n', 's' and for none at all (no hrx_cfg_fci row, or
// an empty value), else 0.
RWEString CellReader::voicelafSql() const {
    return "select ic.fullkey, t.instance_id, t.localkey, "
           "CASE WHEN COALESCE(f.seqth, '') IN ('', 'f', 'n', 's') THEN 1 ELSE 0 END, "
           "CASE WHEN COALESCE(f.seqth_t, '') IN ('', 'f', 'n', 's') THEN 1 ELSE 0 END "
           "from cvn_entity e, cvda_scenario_instance_tmp t "
           "left join hrx_cfg_fci f on f.instance_id = t.instance_id, cvn_context cn, "
           "cvn_instance_context ic where t.entity_id = e.entity_id and e.entity_name = 'VoiceLAF' "
           "and cn.context_use = 'R' and ic.context_id = cn.context_id and "
           "ic.instance_id = t.instance_id ";
}
