#include "dicttrans/udcexpnode.h"

#include "dicttrans/udcexpparser.h"
#include "dicttrans/udctranslator.h"
#include "formula/filterable.h"
#include "tracelog/trace.h"

namespace {
const CvEnvironment parseTrace("CV_TRANSLATOR_PARSE");

// Expansions being parsed or pre-evaluated on this thread, one inside the other.
thread_local int expansionDepth = 0;

struct DepthGuard {
    DepthGuard() { ++expansionDepth; }
    ~DepthGuard() { --expansionDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

RWEString textOf(const CvExpNode* node) {
    return node ? node->basicAsString() : RWEString();
}
}  // namespace

UdcTranslator::~UdcTranslator() = default;

// --- UdcExpNode --------------------------------------------------------------------------

UdcExpNode::UdcExpNode(const char* text, UdcTranslator* translator, CvExpPDCTable* table)
    : _text(text ? text : ""), _translator(translator), _table(table) {
    if (parseTrace) CvTraceStatic::output("UdcExpNode::UdcExpNode()", _text.data());
    split(_text);
}

UdcExpNode::UdcExpNode(const UdcExpNode& other)
    : CvExpNode(other),
      _entityName(other._entityName),
      _fieldName(other._fieldName),
      _text(other._text),
      _translator(other._translator),
      _table(other._table),
      _expansion(other._expansion ? other._expansion->clone() : nullptr) {}

UdcExpNode::~UdcExpNode() = default;

void UdcExpNode::split(const RWEString& text) {
    _entityName = RWEString();
    _fieldName = RWEString();
    bool inField = false;
    for (size_t i = 0; i < text.length(); ++i) {
        const char c = text[i];
        if (c == '[' || c == ']') continue;
        if (c == '!') {
            inField = true;
            continue;
        }
        (inField ? _fieldName : _entityName) += c;
    }
    if (parseTrace)
        CvTraceStatic::output("UdcExpNode::split()", (RWEString("Entity = \"") + _entityName +
                                                      "\" Field = \"" + _fieldName + "\"")
                                                         .data());
}

RWEString UdcExpNode::asString() const {
    return _expansion ? _expansion->asString() : _text;
}

RWEString UdcExpNode::basicAsString() const {
    return _expansion ? _expansion->basicAsString() : asString();
}

AttributeType UdcExpNode::returnType() const {
    return _expansion ? _expansion->returnType() : UNKNOWN;
}

void UdcExpNode::traverse(CvExpVisitor& visitor) {
    visitor.visiting(this);
    if (_expansion) _expansion->traverse(visitor);
}

void UdcExpNode::traverse(CvExpVisitorConst& visitor) const {
    visitor.visiting(this);
    if (_expansion) static_cast<const CvExpNode&>(*_expansion).traverse(visitor);
}

int UdcExpNode::optimise(CvExpState*) {
    if (_expansion) {
        if (_expansion->isLinearPolynomial()) setLinearPolynomial();
        if (_expansion->isMaxLinearPolynomial()) setMaxLinearPolynomial();
    }
    return isConstant();
}

CvValue UdcExpNode::evaluate(Filterable*, CvExpState*) {
    return CvValue();
}

FormFileEntry* UdcExpNode::asFormFileEntry(FormFileEntry*) {
    return nullptr;
}

RWEString UdcExpNode::print(CvExpNodePrinter& printer) {
    return printer.printNode(this, asString());
}

int UdcExpNode::preeval(RWEString& error, CvExpState* state, FilterableCollection* focal,
                        RWOrdered* collections, int flag) {
    _expansion.reset();
    if (!focal) {
        error = RWEString("No Collection to use as Focal Entity of ") + _text;
        return 0;
    }
    if (_entityName.isNull() || _fieldName.isNull()) {
        error = RWEString("Unable to extract Entity and Field from ") + _text;
        return 0;
    }
    const RWEString translated =
        _translator ? _translator->translateField(focal->collectionName(), _entityName, _fieldName)
                    : RWEString();
    if (translated.isNull()) {
        error = RWEString("Unable to translate field ") + _text;
        return 0;
    }
    parseNode(translated, error, state, focal, collections, flag);
    return _expansion != nullptr;
}

int UdcExpNode::parseNode(const RWEString& text, RWEString& error, CvExpState* state,
                          FilterableCollection* focal, RWOrdered* collections, int flag) {
    if (parseTrace) CvTraceStatic::output("UdcExpNode::parseNode()", text.data());
    _expansion.reset();
    // An expansion that refers back to its own counter would otherwise expand forever.
    if (expansionDepth >= maxExpansionDepth) {
        error = RWEString("Expansion too deep for ") + _text;
        return 0;
    }
    const DepthGuard depth;
    CvParserState parsed;
    parsed.text = text;
    {
        UdcExpParser parser(_table, _translator);
        parser.parseExpression(parsed);
    }
    std::unique_ptr<CvExpNode> root(parsed.root);
    parsed.root = nullptr;
    if (!parsed.success || !root) {
        error = parsed.error + "\nExpanded Expression = \"" + text + "\"";
        return 0;
    }
    if (root->preeval(error, state, focal, collections, flag)) _expansion = std::move(root);
    return _expansion != nullptr;
}

// --- UdcDivideNode -----------------------------------------------------------------------

UdcDivideNode::~UdcDivideNode() = default;

RWEString UdcDivideNode::basicAsString() const {
    return RWEString("(") + textOf(left()) + " " + operatorSymbol() + " (1.0 * (" +
           textOf(right()) + ")))";
}
