// Reading a gateway definition document: RESPONSE > DATASET (Separator) > SCHEMA (CLASS
// with DATAMEMBER, ID, PARENT, INDEX, RELATIONDEF), REPOSITORY (CLASS with DATAMEMBER)
// and DATA (OBJECT rows). CvXMLGatewayResponse walks the elements on top of the data
// server's answer parser and adds the gateway-only ones; CvXMLGatewayReader applies each
// declaration to a gateway and asks the loader for the repositories.
#pragma once

#include <vector>

#include "gwmodel/objects.h"
#include "gwmodel/repository.h"
#include "hubclient/xmlresponse.h"
#include "kitext/rwestring.h"
#include "kitext/stringcollection.h"

class CvColumn;
class CvGateway;
class CvGatewayLoader;
class CvPackage;
class CvPackageIndex;
class CvRelationSpec;
class CvTokenizer;

// What a definition declares, one call per declaration; the report and traffic gateway
// builders implement it too.
class CvGatewayDefinitionTarget : public CvXMLParserTarget {
  public:
    ~CvGatewayDefinitionTarget() override;
    virtual void addClass(const RWEString& name) = 0;
    virtual void addAttribute(const RWEString& name, const RWEString& type) = 0;
    virtual void addId() = 0;
    virtual void addParent() = 0;
    virtual void addRelation(const RWEString& name, const RWEString& to, const RWEString& index,
                             const RWEString& reverse, const RWEString& coupling) = 0;
    virtual void addIndex(const RWEString& name, const RWEString& constraint,
                          const RWEString& method) = 0;
    virtual void indexField(const RWEString& name) = 0;
    virtual void relationField(const RWEString& name) = 0;
    virtual void repository(const RWEString& name, const CvNamedValuePairs& attributes) = 0;
    virtual void createRepository(const RWEString& packageName, CvRepository::Type type,
                                  const CvNamedValuePairs& attributes) = 0;
    virtual void repositoryData(const RWEString& name, const CvNamedValuePairs& attributes) = 0;
};

class CvXMLGatewayReader : public CvGatewayDefinitionTarget, public XMLResponseTarget {
  public:
    // The loader may be null for documents without REPOSITORY elements.
    CvXMLGatewayReader(CvGateway* gateway, CvGatewayLoader* loader,
                       const RWEString& schemaSource);
    CvXMLGatewayReader(const CvXMLGatewayReader&) = delete;
    CvXMLGatewayReader& operator=(const CvXMLGatewayReader&) = delete;
    // Objects of an unfinished run go back to their package's free list.
    ~CvXMLGatewayReader() override;

    void addClass(const RWEString& name) override;
    // An error gets the context "Adding attribute N to package P".
    void addAttribute(const RWEString& name, const RWEString& type) override;
    void addId() override {}
    void addParent() override {}
    // The coupling text sets the parent flag when it holds "parent" and the symmetric
    // flag when it holds "symmetric", anywhere and in any case.
    void addRelation(const RWEString& name, const RWEString& to, const RWEString& index,
                     const RWEString& reverse, const RWEString& coupling) override;
    void addIndex(const RWEString& name, const RWEString& constraint,
                  const RWEString& method) override;
    void indexField(const RWEString& name) override;
    void relationField(const RWEString& name) override;
    void repository(const RWEString& name, const CvNamedValuePairs& attributes) override;
    // Configured with the group's attributes (ending with SCHEMA_SOURCE), then the class's.
    void createRepository(const RWEString& packageName, CvRepository::Type type,
                          const CvNamedValuePairs& attributes) override;
    void repositoryData(const RWEString& name, const CvNamedValuePairs& attributes) override;
    // Room is made for a positive announced count, at most maxAnnounced objects.
    void openClass(const RWEString& packageName, int expectedCount) override;
    // The run's objects join the package in one call.
    void closeClass(const RWEString& packageName) override;
    // One object of the current package; its fields fill the columns in creation order
    // (columns without storage take no field).
    void addObject(const RWEString& id, const RWEString& parent, CvTokenizer& fields) override;

    void copyRepositoryAttributes(const CvNamedValuePairs& attributes);

    // The largest count a comment may reserve room for (one full segment).
    static constexpr int maxAnnounced = 65535;

    CvGateway* gateway() const { return gateway_; }
    CvPackage* currentPackage() const { return package_; }
    CvRepository* currentRepository() const { return repository_; }
    const CvNamedValuePairs& repositoryAttributes() const { return repositoryAttributes_; }

  private:
    CvGateway* gateway_;
    CvGatewayLoader* loader_;
    CvPackage* package_ = nullptr;
    CvPackageIndex* index_ = nullptr;
    CvRepository* repository_ = nullptr;
    CvRelationSpec* relation_ = nullptr;
    RWEString schemaSource_;
    RWEString repositoryName_;
    CvNamedValuePairs repositoryAttributes_;
    CvObjectList pending_;
    // The current package's storing columns in creation order, for the rows.
    CvPackage* rowPackage_ = nullptr;
    std::vector<CvColumn*> rowColumns_;
};

class CvXMLGatewayResponse : public XMLResponse {
  public:
    explicit CvXMLGatewayResponse(CvXMLGatewayReader* reader);
    ~CvXMLGatewayResponse() override;

    // REPOSITORY opens a repository group whose Type becomes the default type.
    void handleDataset(const RWEString& name, const CvNamedValuePairs& attributes) override;
    // INDEX.
    void handleClass(const RWEString& name, const CvNamedValuePairs& attributes) override;
    // DATAMEMBER: the next source column of the relation.
    void handleRelationDef(const RWEString& name, const CvNamedValuePairs& attributes) override;
    // DATAMEMBER: the next key column of the index.
    void handleIndex(const RWEString& name, const CvNamedValuePairs& attributes) override;
    // CLASS: the repository of a package, of its own Type or the group's.
    void handleRepository(const RWEString& name, const CvNamedValuePairs& attributes) override;
    // DATAMEMBER: a field of the repository.
    void handleRepositoryClass(const RWEString& name,
                               const CvNamedValuePairs& attributes) override;

    CvRepository::Type defaultType() const { return defaultType_; }

  private:
    void traceUnknownType(const char* label, const RWEString& type) const;

    CvXMLGatewayReader* reader_;
    CvRepository::Type defaultType_ = CvRepository::UNKNOWN;
};
