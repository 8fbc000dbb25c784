#include "statusinfo/configinformer.h"

#include "domtree/xmlelement.h"
#include "informertrace.h"
#include "kit/tcollections.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "paramsets/parameter.h"

std::recursive_mutex ConfigInformer::_globalSettingsMutex;

// ---- ClassRelationship

ClassRelationship::ClassRelationship(const RWEString& relationship, const RWEString& className)
    : _relationship(relationship), _className(className) {
    statusinfo::trace("ClassRelationship::ClassRelationship(...)");
}

ClassRelationship::~ClassRelationship() {
    statusinfo::trace("ClassRelationship::~ClassRelationship()");
}

// ---- InformerContext

InformerContext::InformerContext(DataSetCreator& answer, CvXMLElement& request)
    : _answer(answer), _request(request) {}

RWBitVec InformerContext::getDataMemberSelection() const {
    if (!_selection) throw CvException("Anamoly:Data Members have not been selected.");
    return *_selection;
}

// ---- ConfigInformer

ConfigInformer::ConfigInformer(const RWEString& name) : _packageIdentifier(name) {}

ConfigInformer::~ConfigInformer() = default;

bool ConfigInformer::operator==(const ConfigInformer& other) const {
    return _packageIdentifier == other._packageIdentifier;
}

void ConfigInformer::addDataMember(const RWEString& name, DataSetClass::DataType type) {
    _dataMembers.push_back(std::make_unique<DataMember>(name, type));
}

void ConfigInformer::addDataMember(const RWEString& name, const RWEString& typeName) {
    addDataMember(name, DataSetClass::typeForString(typeName));
}

void ConfigInformer::addRelationship(const RWEString& name, const RWEString& target) {
    _relationships.push_back(std::make_unique<ClassRelationship>(name, target));
}

const DataMember& ConfigInformer::dataMember(size_t index) const {
    if (index >= _dataMembers.size()) rwkit::indexError(index, _dataMembers.size());
    return *_dataMembers[index];
}

const ClassRelationship& ConfigInformer::relationship(size_t index) const {
    if (index >= _relationships.size()) rwkit::indexError(index, _relationships.size());
    return *_relationships[index];
}

int ConfigInformer::findMemberByName(const RWEString& name) const {
    for (size_t i = 0; i < _dataMembers.size(); ++i)
        if (_dataMembers[i]->name().compareTo(name, RWCString::ignoreCase) == 0)
            return static_cast<int>(i);
    return -1;
}

bool ConfigInformer::willHandleRequest(const CvXMLElement& request) const {
    return request.getNodeName().compareTo("CLASS", RWCString::ignoreCase) == 0 &&
           request.getAttribute("Name").compareTo(_packageIdentifier, RWCString::ignoreCase) == 0;
}

void ConfigInformer::selectDataMembers(InformerContext& context) const {
    statusinfo::trace("ConfigInformer::selectDataMembers(..)");
    const CvXMLElement& request = context.getRequest();
    RWBitVec selection(_dataMembers.size(), false);
    bool named = false;
    int index = 0;
    while (const CvXMLElement* member = request.getElement(index, "DATAMEMBER")) {
        named = true;
        const RWEString name = member->getAttribute("Name");
        const int at = findMemberByName(name);
        if (at < 0) throw CvException("Unrecognized Data Member: " + kitext::loggedText(name));
        selection.setBit(static_cast<size_t>(at));
    }
    if (!named) selection = RWBitVec(_dataMembers.size(), true);
    context.setDataMemberSelection(selection);
}

int ConfigInformer::execute(InformerContext& context) {
    statusinfo::trace("ConfigInformer::execute(..)", _packageIdentifier.data());
    selectDataMembers(context);
    const DataContent::Content content = context.getDataSetCreator().getContent();
    DataSetClass& cls = *context.getDataSetCreator().newClass(_packageIdentifier);
    // The columns are declared for data only too: the builder takes values only for
    // declared columns, and writes the declarations only when the content kind has them.
    generateSchema(context, cls);
    if (content != DataContent::SCHEMA) generateData(context, cls);
    return 1;
}

int ConfigInformer::generateSchema(InformerContext& context, DataSetClass& cls) {
    statusinfo::trace("ConfigInformer::generateSchema(..)");
    const RWBitVec selection = context.getDataMemberSelection();
    for (size_t i = 0; i < _dataMembers.size(); ++i)
        if (selection.testBit(i)) cls.addAttributeDef(_dataMembers[i]->name(), _dataMembers[i]->type());
    return defineRelationships(context, cls);
}

int ConfigInformer::defineRelationships(InformerContext&, DataSetClass& cls) {
    for (const auto& r : _relationships)
        cls.addRelationDef(r->relationship(), r->className(), DataSetClass::STRING);
    return 0;
}

int ConfigInformer::generateSingleRow(InformerContext& context, DataSetClass& cls,
                                      const std::function<RWEString(const RWEString&)>& value) const {
    const RWBitVec selection = context.getDataMemberSelection();
    cls.startNewRow("0");
    for (size_t i = 0; i < _dataMembers.size(); ++i)
        if (selection.testBit(i)) addValue(context, cls, value(_dataMembers[i]->name()));
    return 0;
}

void ConfigInformer::addValue(const InformerContext& context, DataSetClass& cls, const RWEString& text) {
    cls.addData(text.transpose(context.getDataSetCreator().separator(), '\x7f'));
}

int ConfigInformer::getParamValue(const RWEString& name, RWEString& value) const {
    if (!GlobalCurrentConfig) return 0;
    std::lock_guard<std::recursive_mutex> lock(_globalSettingsMutex);
    CVConfiguration* config = GlobalCurrentConfig;
    if (!config) return 0;
    const Parameter* p = config->parameter(_packageIdentifier + "." + name, 0, 1);
    if (!p) return 0;
    value = p->valueAsString(nullptr);
    return 1;
}

int ConfigInformer::setParamValue(const RWEString& name, const RWEString& value) {
    if (!GlobalCurrentConfig) return 0;
    std::lock_guard<std::recursive_mutex> lock(_globalSettingsMutex);
    CVConfiguration* config = GlobalCurrentConfig;
    if (!config) return 0;
    Parameter* p = config->parameter(_packageIdentifier + "." + name, 0, 1);
    if (!p) return 0;
    p->valueFromString(value, 1);
    return 1;
}

ParameterList* ConfigInformer::getGlobalParamList() const {
    if (!GlobalCurrentConfig) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(_globalSettingsMutex);
    CVConfiguration* config = GlobalCurrentConfig;
    return config ? config->parameterList(_packageIdentifier) : nullptr;
}
