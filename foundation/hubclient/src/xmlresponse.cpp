#include "hubclient/xmlresponse.h"

#include <cstdlib>

#include "domtree/xmlelement.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "kitext/tokenizer.h"
#include "sysutil/loguser.h"
#include "kit/leadingnumber.h"

namespace {

constexpr int responseFlags =
    CvXMLParser::ELEMENTS | CvXMLParser::TEXT | CvXMLParser::CDATA | CvXMLParser::COMMENTS;
// Stands for the separator inside a value.
constexpr char escapedSeparator = '\x7f';

[[noreturn]] void reject(const char* prefix, const RWEString& name) {
    throw CvException(prefix + name);
}

}  // namespace

// ---- XMLResponseTarget ----

XMLResponseTarget::~XMLResponseTarget() = default;
void XMLResponseTarget::addClass(const RWEString&) {}
void XMLResponseTarget::addAttribute(const RWEString&, const RWEString&) {}
void XMLResponseTarget::addId() {}
void XMLResponseTarget::addParent() {}
void XMLResponseTarget::addRelation(const RWEString&, const RWEString&, const RWEString&,
                                    const RWEString&, const RWEString&) {}
void XMLResponseTarget::openClass(const RWEString&, int) {}
void XMLResponseTarget::closeClass(const RWEString&) {}
void XMLResponseTarget::addObject(const RWEString&, const RWEString&, CvTokenizer&) {}

void XMLResponseTarget::addObjectRow(const RWEString& id, const RWEString& parent,
                                     const RWEString& row, char separator, char substitute) {
    CvStringTokenizer values(row, separator, 0, substitute);
    addObject(id, parent, values);
}

// ---- FlatXMLResponse ----

FlatXMLResponse::FlatXMLResponse(XMLResponseTarget* target) : target_(target) {}

FlatXMLResponse::~FlatXMLResponse() = default;

void FlatXMLResponse::parse(const RWEString& text, State initial) {
    updateState(initial);
    attributeCount_ = 0;
    objectCount_ = 0;
    expectedCount_ = -1;
    pendingRow_ = RWEString();
    hasPendingRow_ = false;
    CvXMLParser parser(*this, responseFlags);
    if (!parser.parse(text, 1)) throw CvException("Invalid XML (" + parser.errorMessage() + ")");
}

void FlatXMLResponse::updateState(State state) {
    state_ = state;
}

void FlatXMLResponse::startElement(const RWEString& name, const CvNamedValuePairs& attributes) {
    switch (state_) {
        case START:
            return handleStart(name, attributes);
        case RESPONSE:
            return handleResponse(name, attributes);
        case DATASET:
            return handleDataset(name, attributes);
        case SCHEMA:
            return handleSchema(name, attributes);
        case CLASS:
            return handleClass(name, attributes);
        case ID:
            return handleId(name, attributes);
        case PARENT:
            return handleParent(name, attributes);
        case DATAMEMBER:
            return handleDatamember(name, attributes);
        case RELATIONDEF:
            return handleRelationDef(name, attributes);
        case RELATION_DATAMEMBER:
            return handleRelationDatamember(name, attributes);
        case PACKAGES_USED:
            return handlePackagesUsed(name, attributes);
        case INDEX:
            return handleIndex(name, attributes);
        case INDEX_DATAMEMBER:
            return handleIndexDatamember(name, attributes);
        case REPOSITORY:
            return handleRepository(name, attributes);
        case REPOSITORY_CLASS:
            return handleRepositoryClass(name, attributes);
        case REPOSITORY_DATAMEMBER:
            return handleRepositoryDatamember(name, attributes);
        case DATA:
            return handleData(name, attributes);
        case OBJECT:
            return handleObject(name, attributes);
        case END:
            reject("XML: Unexpected tag in END: ", name);
    }
}

void FlatXMLResponse::endElement(const RWEString& name) {
    switch (state_) {
        case START:
            reject("XML error. endElement in state Start for ", name);
        case RESPONSE:
            return updateState(END);
        case DATASET:
            return updateState(RESPONSE);
        case SCHEMA:
            currentClass_ = RWEString();
            return updateState(DATASET);
        case CLASS:
            return updateState(SCHEMA);
        case ID:
        case PARENT:
        case DATAMEMBER:
        case RELATIONDEF:
            return updateState(CLASS);
        case DATA:
            if (!currentClass_.isNull()) target_->closeClass(currentClass_);
            return updateState(DATASET);
        case OBJECT:
            flushRow();
            return updateState(DATA);
        case END:
            reject("XML error. endElement in state End for ", name);
        default:
            return;  // states that only subclasses enter
    }
}

void FlatXMLResponse::text(const RWEString&) {
    throw CvException("Unexpected text entry in XML response.");
}

void FlatXMLResponse::CData(const RWEString& text) {
    if (state_ != OBJECT) throw CvException("XML error. Unexpected CDATA: " + text);
    const bool continues = hasPendingRow_ && !pendingRow_.isNull() &&
                           pendingRow_.data()[pendingRow_.length() - 1] == ']' && text.length() >= 2 &&
                           text.data()[0] == ']' && text.data()[1] == '>';
    if (continues) {
        pendingRow_ += text;
        return;
    }
    flushRow();
    pendingRow_ = text;
    hasPendingRow_ = true;
}

void FlatXMLResponse::flushRow() {
    if (!hasPendingRow_) return;
    hasPendingRow_ = false;
    const RWEString row = pendingRow_;
    pendingRow_ = RWEString();
    addObject(row);
}

void FlatXMLResponse::addObject(const RWEString& row) {
    target_->addObjectRow(objectId_, objectParent_, row, separator_, escapedSeparator);
    ++objectCount_;
}

void FlatXMLResponse::comment(const RWEString& text) {
    RWCTokenizer words(text);
    words(" \t\r\n");
    expectedCount_ = rwLeadingInt(words(" \t\r\n").data());
}

void FlatXMLResponse::handleStart(const RWEString& name, const CvNamedValuePairs&) {
    if (name != "RESPONSE") reject("XML: Unexpected tag in START: ", name);
    updateState(RESPONSE);
}

void FlatXMLResponse::handleResponse(const RWEString& name, const CvNamedValuePairs& attributes) {
    if (name == "DATASET") {
        const RWEString& separator = attributes.value("Separator");
        if (separator.length() != 1)
            throw CvException("XML: Invalid separator string: " + separator);
        separator_ = separator.data()[0];
        return updateState(DATASET);
    }
    if (name == "ERROR") throw CvException(attributes.value("Message"));
    reject("XML: Unexpected tag in RESPONSE: ", name);
}

void FlatXMLResponse::handleDataset(const RWEString& name, const CvNamedValuePairs&) {
    if (name == "SCHEMA") return updateState(SCHEMA);
    if (name == "DATA") return updateState(DATA);
    reject("XML: Unexpected tag in DATASET: ", name);
}

void FlatXMLResponse::handleSchema(const RWEString& name, const CvNamedValuePairs& attributes) {
    if (name != "CLASS") reject("XML: Unexpected tag in SCHEMA: ", name);
    updateState(CLASS);
    attributeCount_ = 0;
    currentClass_ = attributes.value("Name");
    target_->addClass(currentClass_);
}

void FlatXMLResponse::handleClass(const RWEString& name, const CvNamedValuePairs& attributes) {
    if (name == "DATAMEMBER") {
        updateState(DATAMEMBER);
        target_->addAttribute(attributes.value("Name"), attributes.value("Type"));
        ++attributeCount_;
    } else if (name == "ID") {
        updateState(ID);
        target_->addId();
    } else if (name == "PARENT") {
        updateState(PARENT);
        target_->addParent();
    } else if (name == "RELATIONDEF") {
        updateState(RELATIONDEF);
        target_->addAttribute(attributes.value("Name"), "STRING");
        ++attributeCount_;
    } else {
        reject("XML: Unexpected tag in CLASS: ", name);
    }
}

void FlatXMLResponse::handleId(const RWEString& name, const CvNamedValuePairs&) {
    reject("XML: Unexpected tag in ID: ", name);
}

void FlatXMLResponse::handleParent(const RWEString& name, const CvNamedValuePairs&) {
    reject("XML: Unexpected tag in PARENT: ", name);
}

void FlatXMLResponse::handleDatamember(const RWEString& name, const CvNamedValuePairs&) {
    reject("XML: Unexpected tag in CLASS.DATAMEMBER: ", name);
}

void FlatXMLResponse::handleRelationDef(const RWEString& name, const CvNamedValuePairs&) {
    reject("XML: Unexpected tag in RELATIONDEF: ", name);
}

void FlatXMLResponse::handleRelationDatamember(const RWEString& name, const CvNamedValuePairs&) {
    reject("XML: Unexpected tag in RELATION.DATAMEMBER: ", name);
}

void FlatXMLResponse::handlePackagesUsed(const RWEString& name, const CvNamedValuePairs&) {
    reject("XML: Unexpected tag in PACKAGES_USED: ", name);
}

void FlatXMLResponse::handleIndex(const RWEString& name, const CvNamedValuePairs&) {
    reject("XML: Unexpected tag in INDEX: ", name);
}

void FlatXMLResponse::handleIndexDatamember(const RWEString& name, const CvNamedValuePairs&) {
    reject("XML: Unexpected tag in INDEX.DATAMEMBER: ", name);
}

void FlatXMLResponse::handleRepository(const RWEString& name, const CvNamedValuePairs&) {
    reject("XML: Unexpected tag in REPOSITORY: ", name);
}

void FlatXMLResponse::handleRepositoryClass(const RWEString& name, const CvNamedValuePairs&) {
    reject("XML: Unexpected tag in REPOSITORY.CLASS: ", name);
}

void FlatXMLResponse::handleRepositoryDatamember(const RWEString& name, const CvNamedValuePairs&) {
    reject("XML: Unexpected tag in REPOSITORY.DATAMEMBER: ", name);
}

void FlatXMLResponse::handleData(const RWEString& name, const CvNamedValuePairs& attributes) {
    if (name != "OBJECT") reject("XML: Unexpected tag in DATA: ", name);
    updateState(OBJECT);
    objectId_ = attributes.value("Id");
    objectParent_ = attributes.value("Parent");
    const RWEString& objectClass = attributes.value("Class");
    if (objectClass == currentClass_) return;
    if (!currentClass_.isNull()) target_->closeClass(currentClass_);
    currentClass_ = objectClass;
    target_->openClass(currentClass_, expectedCount_);
    expectedCount_ = -1;
}

void FlatXMLResponse::handleObject(const RWEString& name, const CvNamedValuePairs&) {
    reject("XML: Unexpected tag in OBJECT: ", name);
}

// ---- XMLResponse ----

XMLResponse::XMLResponse(XMLResponseTarget* target) : FlatXMLResponse(target) {}

XMLResponse::~XMLResponse() = default;

void XMLResponse::parse(const RWEString& text, State initial) {
    stack_.clear();
    FlatXMLResponse::parse(text, initial);
}

void XMLResponse::updateState(State state) {
    state_ = state;
    stack_.push_back(state);
}

void XMLResponse::endElement(const RWEString& name) {
    if (state_ == OBJECT) flushRow();
    if (state_ == DATA && name == "DATA") target_->closeClass(currentClass_);
    if (!stack_.empty()) stack_.pop_back();
    if (stack_.empty()) throw CvException("XMLResponse error. State stack underflow.");
    state_ = stack_.back();
}

void XMLResponse::CData(const RWEString& text) {
    if (state_ == PACKAGES_USED) return;
    FlatXMLResponse::CData(text);
}

void XMLResponse::handleDataset(const RWEString& name, const CvNamedValuePairs& attributes) {
    if (name == "DATA") {
        currentClass_ = RWEString();
        objectId_ = RWEString();
        objectParent_ = RWEString();
    }
    FlatXMLResponse::handleDataset(name, attributes);
}

void XMLResponse::handleSchema(const RWEString& name, const CvNamedValuePairs& attributes) {
    if (name == "PACKAGES_USED") return updateState(PACKAGES_USED);
    FlatXMLResponse::handleSchema(name, attributes);
}

void XMLResponse::handleClass(const RWEString& name, const CvNamedValuePairs& attributes) {
    if (name != "RELATIONDEF") return FlatXMLResponse::handleClass(name, attributes);
    updateState(RELATIONDEF);
    target_->addRelation(attributes.value("Name"), attributes.value("To"),
                         attributes.value("Index"), attributes.value("Reverse"),
                         attributes.value("Coupling"));
}

// ---- CvXMLLogger ----

CvXMLLogger::~CvXMLLogger() = default;
void CvXMLLogger::startElement(const RWEString&, const CvNamedValuePairs&) {}
void CvXMLLogger::endElement(const RWEString&) {}

void CvXMLLogger::CData(const RWEString& text) {
    log_.log((text + "\n").data(), 2);
}

void CvXMLLogger::parse(const RWEString& text) {
    CvXMLParser parser(*this, CvXMLParser::CDATA);
    if (!parser.parse(text, 1)) throw CvException(parser.errorMessage());
}

void CvXMLLogger::dump(const CvXMLElement& element) {
    int i = 0;
    while (const CvXMLCharacterData* data = element.getCharacterData(i))
        if (!data->getData().isNull()) log_.log((data->getData() + "\n").data(), 2);
    i = 0;
    while (const CvXMLElement* child = element.getElement(i)) dump(*child);
}
