// The data gateway: packages from the -dg form file, objects, the stack and throws.
#include "loader/datagateway.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "kitext/tokenizer.h"
#include "oldgateway/attribute.h"
#include "oldgateway/modelgateway.h"
#include "sysutil/erroraction.h"
#include "sysutil/formfile.h"

namespace {

std::atomic<std::uint64_t> nextId{0};

// TRACETHROWACTION: read once, the first time a throw asks.
bool traceThrows() {
    static const bool on = std::getenv("TRACETHROWACTION") != nullptr;
    return on;
}

// More numbered fields than any record holds is a broken definition.
constexpr int maxFields = 10000;

std::string decimal(std::uint64_t n) { return std::to_string(n); }

bool isValueKind(int type) {
    return type == ATT_TYPE_DATE || type == ATT_TYPE_FLOAT || type == ATT_TYPE_INT ||
           type == ATT_TYPE_STRING || type == ATT_TYPE_TIME;
}

// The value attributes of a new object null (its id stays).
void setValuesNull(ModelDictionary* object) {
    AttributeFactory* type = object->factory();
    AttributeDef* id = type->idAttributeDef();
    for (size_t i = 0; i < type->entries(); ++i) {
        AttributeDef* def = (*type)[i];
        if (!def || def == id || !isValueKind(def->type())) continue;
        if (Attribute* a = object->fetch(def)) a->isNull(1);
    }
}

}  // namespace

DataGateway::DataGateway(LogUser& log, ActionOnError& rules, std::ostream& out)
    : _log(log), _gateway(std::make_unique<ModelGateWay>(out)), _rules(rules) {}

DataGateway::~DataGateway() = default;

std::uint64_t DataGateway::nextObjectId() { return nextId.load(); }

RWEString DataGateway::templateText(const char* name, int fieldCount, FieldType type,
                                    const char* enclosingName) {
    std::string t(name ? name : "");
    t += "\n{\n  INT   Id  NOREAD\n";
    t += " STRING f0\n";
    const char* kind = type == INT_FIELDS ? "INT" : "STRING";
    for (int k = 1; k <= fieldCount; ++k) {
        t += "  ";
        t += kind;
        t += "  f";
        t += std::to_string(k);
        t += "\n";
    }
    if (enclosingName) {
        t += "  RELATION  ";
        t += enclosingName;
        t += ' ';
        t += enclosingName;
        t += " REVERSE ";
        t += name ? name : "";
        t += "s\n";
    }
    t += "}\n";
    return RWEString(t.c_str());
}

ModelFactory* addTemplatePackage(ModelGateWay& gateway, const RWEString& text, std::ostream& errors) {
    RWETokenizer tokens{RWCString(text.data())};
    AttributeFactory* made = gateway.create(tokens, errors);
    auto* package = dynamic_cast<ModelFactory*>(made);
    if (!package) {
        delete made;
        return nullptr;
    }
    package->factoryType(ATTRIBUTE_FACTORY_PACKAGE);
    gateway.addFactory(package);
    return package;
}

ModelFactory* DataGateway::createFactory(const char* name, int fieldCount, FieldType type,
                                         const char* enclosingName) {
    return addTemplatePackage(*_gateway, templateText(name, fieldCount, type, enclosingName), _log.errorStream());
}

int DataGateway::buildGatewayStructure(const char* path) {
    _definitionFile = RWEString(path ? path : "");
    std::ifstream in(_definitionFile.data());
    if (!in) {
        std::string text = "Error! Unable to read data gateway (-dg) file: ";
        text += _definitionFile.data();
        text += "\n";
        logError(text.c_str());
        return 0;
    }
    int result = 1;
    // The file is a sequence of top-level entries; "package" ones declare types.
    std::vector<std::unique_ptr<FormFileEntry>> entries;
    for (;;) {
        auto entry = std::make_unique<FormFileEntry>();
        bool empty = false;
        const int complete = entry->readWhole(in, empty);
        if (empty) break;
        if (!complete) {
            std::string text = "Error! Unable to read data gateway (-dg) file: ";
            text += _definitionFile.data();
            text += "\n";
            logError(text.c_str());
            result = 0;
            break;
        }
        entries.push_back(std::move(entry));
    }
    if (result) {
        int packages = 0;
        for (auto& e : entries) {
            if (e->name() != "package") {
                // A misspelt or wrapping entry would otherwise pass unnoticed.
                log(("Warning! Unknown entry <" + std::string(e->name().data()) +
                     "> in data gateway definition file " + _definitionFile.data() + " ignored.\n")
                        .c_str(),
                    1);
                continue;
            }
            ++packages;
            result = addDataPackage(nullptr, e.get());
            if (!result) break;
        }
        // A load without object types can recognise nothing: refuse it at start-up.
        if (result && packages == 0) {
            logError(("Error! No package declared in data gateway definition file " +
                      std::string(_definitionFile.data()) + "\n")
                         .c_str());
            result = 0;
        }
    }
    _gateway->warmStart();
    return result;
}

int DataGateway::addDataPackage(FormFileEntry* enclosing, FormFileEntry* entry) {
    // A type name must stay one word of the template, and N a field count.
    const auto wellFormed = [](FormFileEntry* e) {
        if (e->numberOfStrings() < 2) return false;
        const std::string name = e->string(0).data();
        if (name.empty() || name.find_first_of(" \t\r\n\f\v{}()\"") != std::string::npos) return false;
        const std::string n = e->string(1).data();
        if (n.empty() || n.size() > 5 || n.find_first_not_of("0123456789") != std::string::npos) return false;
        return std::stoi(n) <= maxFields;
    };
    if (!wellFormed(entry)) {
        std::string text = "Error! Bad format for data gateway definition entry in ";
        text += _definitionFile.data();
        text += ":\n";
        // The entry in form-file syntax, every line indented by two blanks.
        const std::string written = entry->writeToString("  ").data();
        bool lineStart = true;
        for (char c : written) {
            if (lineStart && c != '\n') text += "  ";
            text += c;
            lineStart = c == '\n';
        }
        logError(text.c_str());
        return 0;
    }
    const std::string name = entry->string(0).data();
    const int count = std::stoi(std::string(entry->string(1).data()));
    FieldType type = INT_FIELDS;
    if (entry->numberOfStrings() > 2 && std::string(entry->string(2).data()) != "INT") type = STRING_FIELDS;
    const char* outer = nullptr;
    std::string outerName;
    if (enclosing && enclosing->numberOfStrings() > 0) {
        outerName = enclosing->string(0).data();
        outer = outerName.c_str();
    }
    createFactory(name.c_str(), count, type, outer);
    int result = 1;
    for (int i = 0; i < static_cast<int>(entry->entries().entries()); ++i) {
        FormFileEntry* inner = entry->entry(i);
        if (!inner || inner->name() != "package") continue;
        result = addDataPackage(entry, inner);
        if (!result) break;
    }
    return result;
}

ModelFactory* DataGateway::findModelFactory(const char* name) {
    return dynamic_cast<ModelFactory*>(_gateway->findByName(RWEString(name ? name : "")));
}

ModelDictionary* DataGateway::createDictionary(ModelFactory* type) { return createDictionary(type, ""); }

ModelDictionary* DataGateway::createDictionary(ModelFactory* type, const char* typeName) {
    if (!type) {
        std::string text = "Error! Object type not defined in data gateway: <";
        text += typeName ? typeName : "";
        text += ">\n";
        log(text.c_str(), 1);
        return nullptr;
    }
    return number(*type, makeUnnumbered(*type));
}

DictionaryRef DataGateway::makeUnnumbered(ModelFactory& type) {
    DictionaryRef object(type.createUnnumbered(type));
    if (object && object->isValid()) setValuesNull(static_cast<ModelDictionary*>(object.get()));
    return object;
}

ModelDictionary* DataGateway::number(ModelFactory& type, const DictionaryRef& object) {
    if (!object) return nullptr;
    const std::string id = decimal(nextId.fetch_add(1));
    return static_cast<ModelDictionary*>(type.adopt(object.get(), RWEString(id.c_str())));
}

void DataGateway::numberAll(const std::vector<DictionaryRef>& objects, size_t count) {
    // The objects were made on other threads: their lines are fetched for writing well
    // ahead, then (once there) their id values and index slots a few objects ahead.
    constexpr size_t kFar = 16;
    constexpr size_t kNear = 8;
    count = std::min(count, objects.size());
    // The objects of a part are mostly of one package: its cast is made once.
    AttributeFactory* lastPackage = nullptr;
    ModelFactory* lastType = nullptr;
    auto typeOf = [&](size_t i) {
        AttributeFactory* package = objects[i]->factory();
        if (package != lastPackage) {
            lastPackage = package;
            lastType = static_cast<ModelDictionary*>(objects[i].get())->modelFactory();
        }
        return lastType;
    };
    for (size_t i = 0; i < count; ++i) {
        if (i + kFar < count)
            for (int line = 0; line < 4; ++line)
                __builtin_prefetch(reinterpret_cast<const char*>(objects[i + kFar].get()) + 64 * line, 1);
        if (i + kNear < count)
            if (ModelFactory* ahead = typeOf(i + kNear)) {
                ahead->prefetchId(decimal(nextId.load() + kNear));
                if (const AttributeDef* id = ahead->idAttributeDef())
                    if (const Attribute* value = objects[i + kNear]->AttributeDictionary::const_fetch(id))
                        __builtin_prefetch(value, 1);
            }
        if (ModelFactory* type = typeOf(i)) number(*type, objects[i]);
    }
}

void DataGateway::bulkCreateDictionary(RWOrdered& out, int count, ModelFactory* type) {
    // One by one with the 64-bit counter (the package's bulk form counts in int).
    for (int i = 0; i < count; ++i)
        if (ModelDictionary* o = createDictionary(type)) out.insert(o);
}

void DataGateway::push(ModelDictionary* object) {
    if (object) _stack.push_back(object);
}

ModelDictionary* DataGateway::pop() {
    if (_stack.empty()) return nullptr;
    ModelDictionary* top = _stack.back();
    _stack.pop_back();
    return top;
}

ModelDictionary* DataGateway::topOfStack() { return _stack.empty() ? nullptr : _stack.back(); }

int DataGateway::stackNotPopable() { return _stack.size() <= 1 ? 1 : 0; }

void DataGateway::throwTopOfStack() {
    if (_stack.empty()) {
        logError("ISO: Error. No objects left to throw from stack. Correct in ParserState.txt or dataGateway.txt\n");
        return;
    }
    ModelDictionary* top = pop();
    // Glued first, so that every object is seen and walked in id order.
    glueDictionaries();
    std::vector<ModelDictionary*> victims{top};
    removeVictims(top->modelFactory(), victims);
}

void DataGateway::removeVictims(ModelFactory* type, std::vector<ModelDictionary*>& victims) {
    ++_throwDepth;
    std::vector<RWEString> ids;
    for (ModelDictionary* v : victims) {
        ids.push_back(v->idValueText());
        _marked.insert(v);
    }
    const RWEString& typeName = type->name();
    for (const auto& package : _gateway->attributeFactorys()) {
        auto* other = dynamic_cast<ModelFactory*>(package.get());
        if (!other) continue;
        for (size_t a = 0; a < other->entries(); ++a) {
            AttributeDef* def = (*other)[a];
            if (!def || def->type() != ATT_TYPE_RELATION || def->name() != typeName) continue;
            std::vector<ModelDictionary*> found;
            for (AttributeDictionary* o : other->objects()) {
                // An object already on its way out (a relation cycle) is not taken again.
                if (_marked.count(static_cast<ModelDictionary*>(o))) continue;
                const Attribute* v = o->const_fetch(def);
                if (!v) continue;
                const RWEString value = v->valueAsString();
                for (const RWEString& id : ids)
                    if (id == value) {
                        found.push_back(static_cast<ModelDictionary*>(o));
                        break;
                    }
            }
            if (!found.empty()) removeVictims(other, found);
        }
    }
    for (ModelDictionary* v : victims) {
        if (traceThrows()) traceThrow(v);
        // A thrown object must not stay reachable from the stack.
        for (auto k = _stack.begin(); k != _stack.end();) k = *k == v ? _stack.erase(k) : k + 1;
        _marked.erase(v);
        DictionaryRef last(v);
        type->remove(v);
    }
    --_throwDepth;
}

void DataGateway::traceThrow(ModelDictionary* object) {
    std::string line = "THROW ";
    line.append(static_cast<size_t>(_throwDepth), '|');
    line += ' ';
    line += object->factory()->name().data();
    line += ":\t";
    line += object->idValueText().data();
    AttributeFactory* type = object->factory();
    for (size_t i = 0; i < type->entries(); ++i) {
        const Attribute* a = object->const_fetch((*type)[i]);
        if (!a) continue;
        line += '\t';
        line += a->valueAsString().data();
    }
    line += '\n';
    log(line.c_str(), 1);
}

void DataGateway::emptyGateway() {
    _gateway->purgeDictionaries();
    _stack.clear();
}

void DataGateway::glueDictionaries() {
    for (const auto& package : _gateway->attributeFactorys())
        if (package) package->endOfDictionaryBuild();
}

void DataGateway::setErrorCode(int code) { _rules.setErrorCode(code, 0); }

int DataGateway::actionForError(const char* state, const char* code) { return _rules.actionForError(state, code); }

int DataGateway::doActionOnError(const char* code) { return doErrorAction(actionForError("dataGateway", code)); }

int DataGateway::doErrorAction(int) { return 1; }

void DataGateway::log(const char* text, VerbosityLevel level) { _log.log(text, level); }

ErrorResponse DataGateway::logError(const char* text) { return _log.logError(text, nullptr); }
