#include "reportsupport/filetypes.h"

#include <cstdlib>
#include <memory>

#include "domtree/xmlelement.h"
#include "kitext/smartptr.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "kit/leadingnumber.h"

namespace {

// The file types with the period of their frequency (the text as stored).
const char kFileTypeSelect[] =
    "select cv_frequency.seconds, cv_file_control.frequency_id, cv_file_control.file_type, "
    "cv_file_control.file_type_id, cv_file_control.entity_id, cv_file_control.entity_name "
    "from cv_file_control, cv_frequency "
    "where cv_file_control.frequency_id =  cv_frequency.frequency_id ";

constexpr int kDayMinutes = 1440;

}  // namespace

CvFileType::CvFileType(int frequency, const RWEString& frequencyId, const RWEString& fileType,
                       const RWEString& key, const RWEString& entityId, const RWEString& entityName)
    : RWCollectableString(key),
      _frequency(frequency),
      _frequencyId(RWEString(rwLeadingInt(frequencyId.data()))),
      _fileType(fileType),
      _entityId(RWEString(rwLeadingInt(entityId.data()))),
      _entityName(entityName) {}

CvFileType::~CvFileType() = default;

CvFileTypeMapEntry::~CvFileTypeMapEntry() = default;

TaskFileEntry::~TaskFileEntry() = default;

CvFileTypeManager::CvFileTypeManager() : _fileTypes(64, nullptr) {}

CvFileTypeManager::~CvFileTypeManager() {
    _frequencyIndex.clearAndDestroy();
    _fileTypes.clearAndDestroy();
}

void CvFileTypeManager::populateFileType(XMLQueryInterface& query) {
    CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    request.addSql(kFileTypeSelect, CvXMLQuery::_EMPTY);
    const SmartPtr<CvXMLElement> reply(query.executeQuery(request));
    const DSQueryResult result(reply, nullptr, XMLQueryResult::_TABLE1, '|',
                               RWEStringCollection::noStrip);
    for (int i = 0; i < result.entries(); ++i) {
        const RWEStringCollection& row = result.row(i);
        const RWEString seconds = row.getString(0);
        const int frequency = seconds.isNull() ? kDayMinutes : rwLeadingInt(seconds.data()) / 60;
        auto* type = new CvFileType(frequency, row.getString(1), row.getString(2),
                                    row.getString(3), row.getString(4), row.getString(5));
        _fileTypes.insert(type);
        _frequencyIndex.insert(
            new CvFileTypeMapEntry(rwLeadingInt(type->_frequencyId.data()), type));
    }
}

CvFileType* CvFileTypeManager::findFileType(const RWEString& key) const {
    const RWCollectableString probe(key);
    const size_t at = _fileTypes.rank(&probe);
    if (at >= _fileTypes.entries()) return nullptr;
    auto* type = static_cast<CvFileType*>(_fileTypes.at(at));
    return static_cast<const RWCString&>(*type) == key ? type : nullptr;
}

CvFileType* CvFileTypeManager::findByFrequencyId(int frequencyId) const {
    const RWCollectableInt probe(frequencyId);
    auto* entry = static_cast<CvFileTypeMapEntry*>(_frequencyIndex.find(&probe));
    return entry ? entry->fileType() : nullptr;
}
