// ModelGateWay: the application gateway with relations between objects. Its packages are
// ModelFactory, their objects ModelDictionary. Start-up builds the relation definitions
// of every package, their mirrors (named by the reverse names), the mirror indexes and
// the virtual maps, and checks the PARENT hierarchy and the virtual maps for recursion:
// errors go to status() (code 2) and start-up goes on. Loads and updates read with
// relationsBuilt at 0 and link afterwards.
//
// The loader's use: ModelGateWay(log), packages made with create(tokens, log) and added,
// warmStart(); then per file bulkCreate, endOfDictionaryBuild and rebuildRelations().
#pragma once

#include <memory>
#include <vector>

#include "oldgateway/appgateway.h"
#include "oldgateway/modelfactory.h"

class CvXMLElement;
class FormFileEntry;

class ModelGateWay : public AppGateWay {
  public:
    // An empty gateway (packages are added, then warmStart).
    explicit ModelGateWay(std::ostream& log);
    // The gateway of a definition file, not started; the client (may be null) is told
    // about every database connection handed to a repository.
    ModelGateWay(const char* definitionFile, std::ostream& log, RWEConnectionIdClient* connection = nullptr);
    ~ModelGateWay() override;

    int relationsBuilt() const { return _relationsBuilt; }
    void relationsBuilt(int on) { _relationsBuilt = on; }

    // --- Start-up -----------------------------------------------------------------------
    void startup() override { startup(1); }
    void startup(int withDefinitions) override;
    void warmStart() override;
    AttributeFactory* create() override;
    AttributeFactory* create(const AttributeDef& definition) override;
    AttributeFactory* create(RWETokenizer& tokens, std::ostream& errors) override;
    AttributeFactory* create(const AttributeFactory& other) override;

    virtual void buildRelationDefs();
    virtual void buildRelationDefs(ModelFactory& package);
    virtual void buildMirrorRelationDefs();
    virtual void buildMirrorRelationDefs(ModelFactory& package);
    virtual void buildRelationDefIndexes();
    virtual void buildRelationDefIndexes(ModelFactory& package);
    virtual void checkHierarchy();
    virtual void checkHierarchy(const ModelFactory& package, std::vector<RWEString>& visiting,
                                FormFileEntry* entry);
    virtual void buildDictionaryRelations();
    virtual void buildDictionaryRelations(ModelFactory* package, int propagate);
    virtual void buildVirtualMaps();
    virtual void buildVirtualMaps(ModelFactory* package);
    virtual void checkVirtualMapRecursion();
    virtual void checkVirtualMapRecursion(ModelFactory* package);

    // --- Loads and updates --------------------------------------------------------------
    using AppGateWay::loadAttributeDictionary;
    using AppGateWay::updateAttributeDictionary;
    void loadAttributeDictionarys() override;
    void loadAttributeDictionarys(AppGateWayFormatType format) override;
    void loadAttributeDictionary(AttributeFactory& package, Repository& repository, int sendEvents) override;
    AttributeFactory* updateAttributeDictionary(AttributeFactory* package, int sendEvents) override;
    AttributeFactory* updateAttributeDictionary(AttributeFactory* package, Repository& repository,
                                                int sendEvents) override;
    // Every object's relations emptied, then linked again.
    void rebuildRelations();
    void resetRelations();
    // Clears every package with relationsBuilt at 0, so no cascade reaches other objects.
    void purgeDictionaries() override;

    // --- Output -------------------------------------------------------------------------
    // The hierarchy entries of the packages without a parent package (with parentsOnly,
    // only those with child packages); the caller's.
    std::unique_ptr<FormFileEntry> buildHierarchyFFE(int parentsOnly);
    void xmlSchema(CvXMLElement* parent);
    void xmlDbRepository(CvXMLElement* parent);
    void xmlASCIIRepository(CvXMLElement* parent);

  private:
    // The packages (not groups) in list order, as model packages.
    std::vector<ModelFactory*> packages() const;
    void traceTime(const char* function, const char* text, double seconds) const;
    // One CLASS element per package (of that repository kind unless 0), filled with the
    // package's schema or repository description.
    void xmlClasses(CvXMLElement* parent, int format, bool schema);

    int _relationsBuilt = 1;
    int _modelBuilt = 0;
    // The PACKAGE entry of the hierarchy walk under way (its path for messages).
    FormFileEntry* _hierarchyTop = nullptr;
};
