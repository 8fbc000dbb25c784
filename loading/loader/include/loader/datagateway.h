// The data gateway of the scripted parser: the object types declared in the -dg form
// file (each an old-model package built from template text), objects with run-wide
// increasing decimal ids, the stack of objects under construction and the throw of the
// top object with everything that refers to it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <set>
#include <vector>

#include "kit/collections.h"
#include "kitext/rwestring.h"
#include "oldgateway/attdictionary.h"
#include "sysutil/errorresponse.h"
#include "sysutil/loguser.h"

class ActionOnError;
class AttributeFactory;
class FormFileEntry;
class ModelDictionary;
class ModelFactory;
class ModelGateWay;

// Reads one package from template text into the gateway (errors on `errors`) and adds it;
// null when the text is refused.
ModelFactory* addTemplatePackage(ModelGateWay& gateway, const RWEString& text, std::ostream& errors);

class DataGatewayControl {
  public:
    enum FieldType : int { INT_FIELDS = 0, STRING_FIELDS = 1 };

    virtual ~DataGatewayControl() = default;
    virtual int buildGatewayStructure(const char* path) = 0;
    virtual void emptyGateway() = 0;
    virtual ModelDictionary* createDictionary(ModelFactory* type) = 0;
    virtual ModelFactory* findModelFactory(const char* name) = 0;
    virtual void bulkCreateDictionary(RWOrdered& out, int count, ModelFactory* type) = 0;
    virtual void push(ModelDictionary* object) = 0;
    virtual ModelDictionary* topOfStack() = 0;
    virtual ModelDictionary* pop() = 0;
    virtual int stackNotPopable() = 0;
    virtual void throwTopOfStack() = 0;
    virtual void setErrorCode(int code) = 0;
    virtual void log(const char* text, VerbosityLevel level) = 0;
    virtual ErrorResponse logError(const char* text) = 0;
    virtual ModelGateWay& gateway() = 0;
    virtual void glueDictionaries() = 0;
};

class DataGateway : public DataGatewayControl {
  public:
    DataGateway(LogUser& log, ActionOnError& rules, std::ostream& out);
    ~DataGateway() override;
    DataGateway(const DataGateway&) = delete;
    DataGateway& operator=(const DataGateway&) = delete;

    // 1 when the file was read and every package declared, else 0 (reported).
    int buildGatewayStructure(const char* path) override;
    // Declares the entry's package and, recursively, the packages inside it.
    int addDataPackage(FormFileEntry* enclosing, FormFileEntry* entry);
    // Writes the type's template, makes the package and adds it; null (reported on the
    // log user's error stream) when the template is refused.
    ModelFactory* createFactory(const char* name, int fieldCount, FieldType type,
                                const char* enclosingName);
    // The template text of a data package.
    static RWEString templateText(const char* name, int fieldCount, FieldType type,
                                  const char* enclosingName);

    ModelFactory* findModelFactory(const char* name) override;
    // A new object with the next id; its value attributes null. Null (logged) without a type.
    ModelDictionary* createDictionary(ModelFactory* type) override;
    // The same, naming the type looked up in the message when there is none.
    ModelDictionary* createDictionary(ModelFactory* type, const char* typeName);
    // createDictionary in its two steps. The object with its values null and no id, not in
    // the gateway: safe on any thread, as long as nothing else changes the type. Then, on
    // the gateway's thread, the next id and the type's index (null when refused).
    static DictionaryRef makeUnnumbered(ModelFactory& type);
    static ModelDictionary* number(ModelFactory& type, const DictionaryRef& object);
    // number() for the first `count` objects in order (each of its own type), the index
    // slots of the next ones fetched meanwhile.
    static void numberAll(const std::vector<DictionaryRef>& objects, size_t count);
    // `count` new objects appended to `out`.
    void bulkCreateDictionary(RWOrdered& out, int count, ModelFactory* type) override;

    void push(ModelDictionary* object) override;
    ModelDictionary* pop() override;
    ModelDictionary* topOfStack() override;
    // True when at most one object is stacked: the last one may not be popped.
    int stackNotPopable() override;
    int stackDepth() const { return static_cast<int>(_stack.size()); }
    const std::vector<ModelDictionary*>& stack() const { return _stack; }
    void throwTopOfStack() override;

    void emptyGateway() override;
    void glueDictionaries() override;
    ModelGateWay& gateway() override { return *_gateway; }

    void setErrorCode(int code) override;
    int actionForError(const char* state, const char* code);
    int doActionOnError(const char* code);
    int doErrorAction(int action);
    void log(const char* text, VerbosityLevel level) override;
    ErrorResponse logError(const char* text) override;

    // The next object id of the process (64 bits, so that a long run never wraps).
    static std::uint64_t nextObjectId();

  private:
    // Removes the victims of one type and, first, every object whose relation named
    // after that type holds one of their ids.
    void removeVictims(ModelFactory* type, std::vector<ModelDictionary*>& victims);
    void traceThrow(ModelDictionary* object);

    std::vector<ModelDictionary*> _stack;
    LogUser& _log;
    std::unique_ptr<ModelGateWay> _gateway;
    RWEString _definitionFile;
    ActionOnError& _rules;
    int _throwDepth = 0;
    // The victims of the throw under way.
    std::set<ModelDictionary*> _marked;
};
