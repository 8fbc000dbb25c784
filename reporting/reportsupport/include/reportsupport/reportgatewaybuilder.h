// The interface through which a report's package definitions describe the in-memory
// gateway the report loads its data into, with the recurring shapes of report data (a
// class fed from the database, a field with its column alias, relations and the index
// by instance and time); and the exception kind of messages meant for a report's user.
#pragma once

#include "gwmodel/repository.h"
#include "kitext/exception.h"
#include "kitext/rwestring.h"
#include "kitext/stringcollection.h"

class ReportGatewayBuilder {
  public:
    virtual ~ReportGatewayBuilder();

    virtual void addClass(const RWEString& name) = 0;
    virtual void addAttribute(const RWEString& name, const RWEString& type) = 0;
    virtual void addId() = 0;
    virtual void addParent() = 0;
    virtual void addRelation(const RWEString& name, const RWEString& relatedClass,
                             const RWEString& relatedIndex, const RWEString& reverseName,
                             const RWEString& options) = 0;
    virtual void addIndex(const RWEString& name, const RWEString& constraint, const RWEString& method) = 0;
    virtual void indexField(const RWEString& field) = 0;
    virtual void relationField(const RWEString& field) = 0;
    virtual void repository(const RWEString& name, const CvNamedValuePairs& settings) = 0;
    virtual void createRepository(const RWEString& name, CvRepository::Type type,
                                  const CvNamedValuePairs& settings) = 0;
    virtual void repositoryData(const RWEString& name, const CvNamedValuePairs& settings) = 0;
    // The report task the gateway is built for.
    virtual int taskId() const = 0;

    void dbAddClass(const RWEString& name, CvRepository::Type type, const CvNamedValuePairs& settings);
    // Settings "Condition" (always) and "Hint" (only when not empty).
    void dbAddClass(const RWEString& name, CvRepository::Type type, const RWEString& condition,
                    const RWEString& hint);
    void dbAddField(const RWEString& name, const RWEString& type, const RWEString& alias);
    void dbRepositoryField(const RWEString& name, const RWEString& alias);
    // A relation to the related class's index "Id" over instance_id and tstamp_id.
    void dbAddParentRelation(const RWEString& name, const RWEString& relatedClass,
                             const RWEString& reverseName);
    void dbAddEntityRelation(const RWEString& name, const RWEString& relatedClass,
                             const RWEString& reverseName);
    // The unique index "Id" over instance_id and tstamp_id, sorted unless the
    // CvTrafficGatewayIndex switch names another method.
    void dbAddInstanceTimeIndex();
};

// A message for the report's user. Handlers that add a context pass it on with `throw;`:
// raise() and clone() make a plain CvException.
class ReportMessageException : public CvException {
  public:
    explicit ReportMessageException(const RWCString& message) : CvException(message) {}
    ~ReportMessageException() override;
};
