#include "reportcore/instancenamereader.h"

#include "gwmodel/attributes.h"
#include "gwmodel/indexes.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "gwmodel/segments.h"
#include "kit/leadingnumber.h"
#include "kitext/tokenizer.h"

InstanceNameReader::InstanceNameReader(CvPackage* package)
    : package(package),
      nameColumn(package ? package->column("reportName") : nullptr),
      idIndex(package ? package->getUniqueIndex() : nullptr) {}

InstanceNameReader::~InstanceNameReader() = default;

void InstanceNameReader::addObject(const RWEString& /*id*/, const RWEString& /*parent*/, CvTokenizer& values) {
    const RWEString idText = values.next();
    const RWEString name = values.next();
    if (!nameColumn || !idIndex) return;
    // atoi's reading, without its undefined overflow.
    CvIntKey key(rwLeadingInt(idText.data()), nullptr);
    CvObjectBody* object = idIndex->find(&key);
    if (!object) return;
    const CvRowRef row = object->rowRef();
    nameColumn->segment(row.segment)->setString(row.row, name);
}
