// Informers: each shows one piece of a running data server's state as one class of an
// ADMIN answer's data set. ConfigInformer is their base: an ordered list of data members
// (the column order of every answer), the relationships of the class, and the package
// identifier (the class name, the CLASS Name a request must carry, ignoring case, and the
// prefix of every parameter the informer reads or writes). An InformerContext carries one
// request: the answer being built, the request element, the member selection and whether
// the request may change settings.
//
// Every read and write of parameters by informers holds ConfigInformer::_globalSettingsMutex.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "domtree/dataset.h"
#include "kit/collections.h"
#include "kitext/rwestring.h"

class CvXMLElement;
class ParameterList;

// One column of an informer's class. Equal when name (exact) and type are equal.
class DataMember {
  public:
    DataMember(const RWEString& name, DataSetClass::DataType type) : _name(name), _type(type) {}
    const RWEString& name() const { return _name; }
    DataSetClass::DataType type() const { return _type; }
    bool operator==(const DataMember& other) const {
        return _name == other._name && _type == other._type;
    }

  private:
    RWEString _name;
    DataSetClass::DataType _type;
};

// One relationship of an informer's class: its name ("Parent") and the related informer
// class ("Cache"). Equal when both texts are equal byte for byte.
class ClassRelationship {
  public:
    ClassRelationship(const RWEString& relationship, const RWEString& className);
    virtual ~ClassRelationship();
    const RWEString& relationship() const { return _relationship; }
    const RWEString& className() const { return _className; }
    bool operator==(const ClassRelationship& other) const {
        return _relationship == other._relationship && _className == other._className;
    }

  private:
    RWEString _relationship;
    RWEString _className;
};

class InformerContext {
  public:
    // Both referenced, not owned.
    InformerContext(DataSetCreator& answer, CvXMLElement& request);
    InformerContext(const InformerContext&) = delete;
    InformerContext& operator=(const InformerContext&) = delete;

    DataSetCreator& getDataSetCreator() const { return _answer; }
    CvXMLElement& getRequest() const { return _request; }
    void setDataMemberSelection(const RWBitVec& selection) { _selection = selection; }
    // A copy; CvException "Anamoly:Data Members have not been selected." when none is set.
    RWBitVec getDataMemberSelection() const;

    // Whether a DATAMEMBER Value may change a setting: the ADMIN query sets it for an
    // administrator (or a server that requires no passwords). Off by default.
    void setMayChangeSettings(bool may) { _mayChangeSettings = may; }
    bool mayChangeSettings() const { return _mayChangeSettings; }

  private:
    DataSetCreator& _answer;
    CvXMLElement& _request;
    std::optional<RWBitVec> _selection;
    bool _mayChangeSettings = false;
};

class ConfigInformer {
  public:
    // Members and relationships start empty; each concrete informer adds them at the end
    // of its construction and never changes them afterwards.
    explicit ConfigInformer(const RWEString& name);
    ConfigInformer(const ConfigInformer&) = delete;
    ConfigInformer& operator=(const ConfigInformer&) = delete;
    virtual ~ConfigInformer();

    // Package identifiers equal (exact).
    virtual bool operator==(const ConfigInformer& other) const;
    // Selects the members, adds the class and writes its schema and/or rows by the
    // answer's content kind; 1. An unknown member name throws CvException
    // "Unrecognized Data Member: " and the name, before anything is added.
    virtual int execute(InformerContext& context);
    // A CLASS element (tag ignoring case) whose Name equals the package identifier,
    // ignoring case.
    virtual bool willHandleRequest(const CvXMLElement& request) const;
    virtual void buildModelSchema() = 0;
    // The selected members' declarations in member order, then defineRelationships.
    virtual int generateSchema(InformerContext& context, DataSetClass& cls);
    // Each relationship as a relation declaration of the string type; 0.
    virtual int defineRelationships(InformerContext& context, DataSetClass& cls);
    virtual int generateData(InformerContext& context, DataSetClass& cls) = 0;

    void addDataMember(const RWEString& name, DataSetClass::DataType type);
    // The type by its name (DataSetClass::typeForString).
    void addDataMember(const RWEString& name, const RWEString& typeName);
    void addRelationship(const RWEString& name, const RWEString& target);
    void setPackageIdentifier(const RWEString& name) { _packageIdentifier = name; }
    const RWEString& getPackageIdentifier() const { return _packageIdentifier; }

    size_t dataMemberCount() const { return _dataMembers.size(); }
    const DataMember& dataMember(size_t index) const;  // bounds-checked (RWBoundsErr)
    size_t relationshipCount() const { return _relationships.size(); }
    const ClassRelationship& relationship(size_t index) const;  // bounds-checked

    // The index of the first member of that name ignoring case, or -1.
    int findMemberByName(const RWEString& name) const;
    // The request's DATAMEMBER children (none: every member) as the context's selection.
    void selectDataMembers(InformerContext& context) const;

    // The parameter "<package identifier>.<name>" of the current parameter set: 1 and its
    // text, or 0 with `value` unchanged when there is no set or no such parameter.
    int getParamValue(const RWEString& name, RWEString& value) const;
    // Sets that parameter from text, telling its listeners; 1, or 0 when it is missing.
    int setParamValue(const RWEString& name, const RWEString& value);
    // The parameter list named by the package identifier, or null. The list belongs to
    // the current set: read it only while holding _globalSettingsMutex.
    ParameterList* getGlobalParamList() const;

    // Serialises every parameter read and write of informers (recursive, so that a list
    // can be read under it through the operations above).
    static std::recursive_mutex _globalSettingsMutex;

  protected:
    // The single row "0" with each selected member's value in member order; 0.
    int generateSingleRow(InformerContext& context, DataSetClass& cls,
                          const std::function<RWEString(const RWEString&)>& value) const;
    // Adds a value to the open row, a separator inside it written as DEL (which the
    // clients read back as the separator), so that it stays one value.
    static void addValue(const InformerContext& context, DataSetClass& cls, const RWEString& text);

  private:
    std::vector<std::unique_ptr<DataMember>> _dataMembers;
    std::vector<std::unique_ptr<ClassRelationship>> _relationships;
    RWEString _packageIdentifier;
};
