#include "qsxstudy/ecp.h"

#include <memory>

#include "kit/leadingnumber.h"
#include "kitext/tokenizer.h"
#include "qsxstudy/cell.h"

namespace {

int flag(CvTokenizer& row) {
    return rwLeadingInt(row.next().data());
}

}  // namespace

ECP::ECP(const RWEString& key) : RWCollectableString(key) {}

ECP::ECP(CvTokenizer& row) : RWCollectableString(row.next()) {
    _instanceId = row.next();
    _localKey = row.next();
    _ompHostName = row.next();
    _ompConnection = row.next();
    _ecpName = row.next();
    _systemName = row.next();
    _f368 = flag(row);
    _f121 = flag(row);
    _f545 = flag(row);
    _f430 = flag(row);
    _f559 = flag(row);
    _f161 = flag(row);
    _f465 = flag(row);
    _placeHolder = flag(row);
    Tokenizer key(fullKey(), 0);
    _systemLocalKey = key.next('-');
}

ECP::~ECP() {
    _startedCellList.clear();
    _cellList.clearAndDestroy();
}

void ECP::addCell(Cell* cell) {
    std::unique_ptr<Cell> owned(cell);
    _cellList.insert(owned.get());
    owned.release();
}

Cell* ECP::findCell(const RWEString& key) const {
    const RWCollectableString probe(key);
    return dynamic_cast<Cell*>(_cellList.find(&probe));
}

ECPReader::ECPReader(RWCollection& target, const RWEString& scenarioId)
    : _target(target), _scenarioId(scenarioId) {}

ECPReader::~ECPReader() = default;

void ECPReader::addObject(const RWEString&, const RWEString&, CvTokenizer& row) {
    auto ecp = std::make_unique<ECP>(row);
    _target.insert(ecp.get());
    ecp.release();
}

RWEString ECPReader::sql() const {
    return "select t.fullkey, t.instance_id, t.localkey, f.omphostname, f.ompconnection, "
           "i.instance_name,si.instance_name, decode(f.f368, 'Y', 1, 0), "
           "decode(f.f121, 'Y', 1, 0), decode(f.f545, 'Y', 1, 0), decode(f.f430, 'Y', 1, 0), "
           "decode(f.f559, 'Y', 1, 0), decode(f.f161, 'Y', 1, 0), decode(f.f465, 'Y', 1, 0), "
           "decode(i.placehldr, 'y', 1, 0) from cvda_scenario_instance_tmp t "
           "left join cvn_instance i on t.instance_id = i.instance_id "
           "left join cvn_instance si on t.parentinstance_id = si.instance_id "
           "left join qsx_faf f on f.instanceid = t.instance_id, cvn_entity e "
           "where t.entity_id = e.entity_id and e.entity_name = 'ECP'";
}

RWEString ECPReader::sqlFAF() const {
    return "select t.fullkey, t.instance_id, t.localkey, f.omphostname, f.ompconnection from "
           "cvn_instance_context t, qsx_faf f, cvn_context cn where t.instance_id = f.instanceid "
           "and cn.context_use = 'R' and t.context_id = cn.context_id ";
}
