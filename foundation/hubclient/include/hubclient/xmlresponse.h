// One-pass readers of the data server's data-set answers. No tree is built: the schema's
// classes, attributes and relations and then each object's row go to an
// XMLResponseTarget the moment they are read, so answers of any size need memory for
// one row at a time.
//
//   FlatXMLResponse  one state per kind of element; an element's end returns to the
//                    fixed enclosing state.
//   XMLResponse      a stack of states, relation definitions in full, PACKAGES_USED,
//                    and the current class reset at each DATA.
//   CvXMLLogger      writes the CDATA content of an answer to a program log.
#pragma once

#include <vector>

#include "domtree/xmlio.h"
#include "domtree/xmlparser.h"
#include "kitext/rwestring.h"

class CvNamedValuePairs;
class CvTokenizer;
class CvXMLElement;
class LogUser;

// Receives what an answer describes; every operation does nothing unless overridden.
class XMLResponseTarget : public CvXMLParserTarget {
  public:
    ~XMLResponseTarget() override;
    virtual void addClass(const RWEString& name);
    virtual void addAttribute(const RWEString& name, const RWEString& type);
    virtual void addId();
    virtual void addParent();
    virtual void addRelation(const RWEString& name, const RWEString& to, const RWEString& index,
                             const RWEString& reverse, const RWEString& coupling);
    // Objects of the class follow; expectedCount is -1 when the answer announced none.
    virtual void openClass(const RWEString& name, int expectedCount);
    virtual void closeClass(const RWEString& name);
    // One object; `values` yields its fields in the schema's data member order.
    virtual void addObject(const RWEString& id, const RWEString& parent, CvTokenizer& values);
    // One object as the answer holds it: its fields separated by `separator`, a separator
    // inside a field written as `substitute`. By default addObject with a tokenizer over it;
    // a target that reads the row itself overrides this.
    virtual void addObjectRow(const RWEString& id, const RWEString& parent, const RWEString& row,
                              char separator, char substitute);
};

class FlatXMLResponse : public CvXMLParserClient {
  public:
    enum State {
        START = 0,
        RESPONSE = 1,
        DATASET = 2,
        SCHEMA = 3,
        CLASS = 4,
        ID = 5,
        PARENT = 6,
        DATAMEMBER = 7,
        RELATIONDEF = 8,
        RELATION_DATAMEMBER = 9,
        PACKAGES_USED = 10,
        INDEX = 11,
        INDEX_DATAMEMBER = 12,
        REPOSITORY = 13,
        REPOSITORY_CLASS = 14,
        REPOSITORY_DATAMEMBER = 15,
        DATA = 16,
        OBJECT = 17,
        END = 18,
    };

    // The target may be null only for subclasses that never call it.
    explicit FlatXMLResponse(XMLResponseTarget* target);
    ~FlatXMLResponse() override;

    void startElement(const RWEString& name, const CvNamedValuePairs& attributes) override;
    void endElement(const RWEString& name) override;
    // Any text is an error.
    void text(const RWEString& text) override;
    // A row in state OBJECT; an error elsewhere. The row goes to the target when the
    // OBJECT ends, so that a "]]>" the writer split over two sections ("...]" then
    // "]>...") arrives joined, as the tree reader joins it.
    void CData(const RWEString& text) override;
    // The second word announces the number of objects of the next class.
    void comment(const RWEString& text) override;

    // Reads one whole answer; failures are raised as CvException, after which the
    // parser may be used again.
    virtual void parse(const RWEString& text, State initial);
    virtual void updateState(State state);
    State state() const { return state_; }

    // One handler per state, for an element that starts in that state.
    virtual void handleStart(const RWEString& name, const CvNamedValuePairs& attributes);
    virtual void handleResponse(const RWEString& name, const CvNamedValuePairs& attributes);
    virtual void handleDataset(const RWEString& name, const CvNamedValuePairs& attributes);
    virtual void handleSchema(const RWEString& name, const CvNamedValuePairs& attributes);
    virtual void handleClass(const RWEString& name, const CvNamedValuePairs& attributes);
    virtual void handleId(const RWEString& name, const CvNamedValuePairs& attributes);
    virtual void handleParent(const RWEString& name, const CvNamedValuePairs& attributes);
    virtual void handleDatamember(const RWEString& name, const CvNamedValuePairs& attributes);
    virtual void handleRelationDef(const RWEString& name, const CvNamedValuePairs& attributes);
    virtual void handleRelationDatamember(const RWEString& name,
                                          const CvNamedValuePairs& attributes);
    virtual void handlePackagesUsed(const RWEString& name, const CvNamedValuePairs& attributes);
    virtual void handleIndex(const RWEString& name, const CvNamedValuePairs& attributes);
    virtual void handleIndexDatamember(const RWEString& name, const CvNamedValuePairs& attributes);
    virtual void handleRepository(const RWEString& name, const CvNamedValuePairs& attributes);
    virtual void handleRepositoryClass(const RWEString& name, const CvNamedValuePairs& attributes);
    virtual void handleRepositoryDatamember(const RWEString& name,
                                            const CvNamedValuePairs& attributes);
    virtual void handleData(const RWEString& name, const CvNamedValuePairs& attributes);
    virtual void handleObject(const RWEString& name, const CvNamedValuePairs& attributes);

  protected:
    // Hands one row to the target.
    void addObject(const RWEString& row);
    // Hands the row held for the current OBJECT, if any, to the target.
    void flushRow();

    XMLResponseTarget* target_;
    State state_ = START;
    RWEString currentClass_;
    RWEString objectId_;
    RWEString objectParent_;
    int expectedCount_ = -1;
    int attributeCount_ = 0;
    int objectCount_ = 0;
    char separator_ = '\t';
    RWEString pendingRow_;
    bool hasPendingRow_ = false;
};

class XMLResponse : public FlatXMLResponse {
  public:
    explicit XMLResponse(XMLResponseTarget* target);
    ~XMLResponse() override;

    void endElement(const RWEString& name) override;
    void CData(const RWEString& text) override;
    void parse(const RWEString& text, State initial) override;
    // Also pushes the state.
    void updateState(State state) override;
    void handleDataset(const RWEString& name, const CvNamedValuePairs& attributes) override;
    void handleSchema(const RWEString& name, const CvNamedValuePairs& attributes) override;
    void handleClass(const RWEString& name, const CvNamedValuePairs& attributes) override;

  protected:
    std::vector<State> stack_;
};

class CvXMLLogger : public CvXMLParserClient {
  public:
    explicit CvXMLLogger(LogUser& log) : log_(log) {}
    ~CvXMLLogger() override;

    void startElement(const RWEString& name, const CvNamedValuePairs& attributes) override;
    void endElement(const RWEString& name) override;
    void CData(const RWEString& text) override;

    // Logs each CDATA section of the text, one per line; malformed XML is raised.
    void parse(const RWEString& text);
    // Logs the element's non-empty character data, then that of its child elements.
    void dump(const CvXMLElement& element);

  private:
    LogUser& log_;
};
