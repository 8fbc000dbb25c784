// The parser actions: one class per keyword of a script row's action text.
#pragma once

#include <memory>
#include <string>

#include "loader/parserscript.h"

class AttributeDef;
class ModelDictionary;

// printf into a text (no length limit).
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The action of a keyword with its argument text; null for an unknown keyword.
std::unique_ptr<ParserAction> makeParserAction(const std::string& keyword, const std::string& argument);

// A count: a decimal number or "$" and a variable name read when the action runs.
class ActionCount {
  public:
    ActionCount() = default;
    // An empty text leaves the count absent.
    explicit ActionCount(const std::string& text);
    bool given() const { return _given; }
    bool fromVariable() const { return !_variable.empty(); }
    int value(ParserStateManager& parser) const;

  private:
    bool _given = false;
    int _number = 0;
    std::string _variable;
};

// A pattern argument: a literal between double quotes, else a regular expression.
std::unique_ptr<ParsePattern> makeActionPattern(const std::string& text);

class ParserPushAction : public ParserAction {
  public:
    explicit ParserPushAction(const std::string& argument);
    int execute(ParserStateManager& parser) override;
    // Stores the parent's key text into the child's attribute named after the parent's package.
    static void relate(ModelDictionary* parent, ModelDictionary* child);
    // Looks the package up now, so that later runs only read the action.
    void resolveFactory(ParserStateManager& parser);

  protected:
    // Cursor reset, parent checks (steps 1 to 3); the package, or null (reported).
    ModelFactory* prepare(ParserStateManager& parser, ModelDictionary*& parent);

    std::string _package;
    ModelFactory* _factory = nullptr;
};

class ParserMultiPushAction : public ParserPushAction {
  public:
    explicit ParserMultiPushAction(const std::string& argument);
    int execute(ParserStateManager& parser) override;

  private:
    int _count = 1;
    int _position = 0;
};

class ParserFetchAction : public ParserAction {
  public:
    explicit ParserFetchAction(const std::string& argument);
    int execute(ParserStateManager& parser) override;

  private:
    std::string _package;
    std::string _value;
    ModelFactory* _factory = nullptr;
};

class ParserPopAction : public ParserAction {
  public:
    int execute(ParserStateManager& parser) override;
};

class ParserPopAllAction : public ParserAction {
  public:
    int execute(ParserStateManager& parser) override;
};

class ParserThrowAction : public ParserAction {
  public:
    explicit ParserThrowAction(const std::string& argument) : _count(argument) {}
    int execute(ParserStateManager& parser) override;

  private:
    ActionCount _count;
};

class ParserCollectAttributeAction : public ParserAction {
  public:
    explicit ParserCollectAttributeAction(const std::string& argument) : _count(argument) {}
    int execute(ParserStateManager& parser) override;

  private:
    ActionCount _count;
};

class ParserCollectLineAction : public ParserAction {
  public:
    int execute(ParserStateManager& parser) override;
};

// collectUntil (stops at a match) and collectWhile (stops at a field that does not match).
class ParserCollectUntilAction : public ParserAction {
  public:
    explicit ParserCollectUntilAction(const std::string& argument, bool whileMatching = false);
    int execute(ParserStateManager& parser) override;

  private:
    std::unique_ptr<ParsePattern> _pattern;
    bool _while;
};

class ParserCollectWhileAction : public ParserCollectUntilAction {
  public:
    explicit ParserCollectWhileAction(const std::string& argument) : ParserCollectUntilAction(argument, true) {}
};

class ParserCollectUsingAction : public ParserAction {
  public:
    explicit ParserCollectUsingAction(const std::string& argument);
    int execute(ParserStateManager& parser) override;

  private:
    ActionCount _count;
    std::string _columns;
    std::string _columnsVariable;
};

class ParserSetAttributeAction : public ParserAction {
  public:
    explicit ParserSetAttributeAction(const std::string& argument);
    int execute(ParserStateManager& parser) override;

  private:
    std::vector<std::string> _words;
};

class ParserCatAttributeAction : public ParserAction {
  public:
    explicit ParserCatAttributeAction(const std::string& argument) : _count(argument) {}
    int execute(ParserStateManager& parser) override;

  private:
    ActionCount _count;
};

class ParserNextAction : public ParserAction {
  public:
    explicit ParserNextAction(const std::string& argument) : _count(argument) {}
    int execute(ParserStateManager& parser) override;

  private:
    ActionCount _count;
};

class ParserNextNullAction : public ParserAction {
  public:
    int execute(ParserStateManager& parser) override;
};

class ParserSkipAction : public ParserAction {
  public:
    explicit ParserSkipAction(const std::string& argument) : _count(argument) {}
    int execute(ParserStateManager& parser) override;

  private:
    ActionCount _count;
};

class ParserSkipLineAction : public ParserAction {
  public:
    explicit ParserSkipLineAction(const std::string& argument) : _count(argument) {}
    int execute(ParserStateManager& parser) override;

  private:
    ActionCount _count;
};

// skipWhile (skips matching fields) and waitFor (skips up to a matching field).
class ParserSkipWhileAction : public ParserAction {
  public:
    explicit ParserSkipWhileAction(const std::string& argument, bool waitFor = false);
    int execute(ParserStateManager& parser) override;

  private:
    std::unique_ptr<ParsePattern> _pattern;
    bool _waitFor;
};

class ParserWaitForAction : public ParserSkipWhileAction {
  public:
    explicit ParserWaitForAction(const std::string& argument) : ParserSkipWhileAction(argument, true) {}
};

class ParserDelimiterAction : public ParserAction {
  public:
    explicit ParserDelimiterAction(const std::string& argument);
    int execute(ParserStateManager& parser) override;
    // Backslash escapes: n, t, r, s (blank), c (semicolon), any other character itself.
    static std::string decode(const std::string& text);

  private:
    std::string _word;
};

class ParserEmptyFieldsAction : public ParserAction {
  public:
    explicit ParserEmptyFieldsAction(int allow) : _allow(allow) {}
    int execute(ParserStateManager& parser) override;

  private:
    int _allow;
};

class ParserSetArgAction : public ParserAction {
  public:
    explicit ParserSetArgAction(const std::string& argument, bool append = false);
    int execute(ParserStateManager& parser) override;

  private:
    std::string _name;
    std::string _value;
    bool _append;
};

class ParserCatArgAction : public ParserSetArgAction {
  public:
    explicit ParserCatArgAction(const std::string& argument) : ParserSetArgAction(argument, true) {}
};

class ParserIncVariableAction : public ParserAction {
  public:
    explicit ParserIncVariableAction(const std::string& argument);
    int execute(ParserStateManager& parser) override;

  private:
    std::string _name;
    long _step = 1;
};

class ParserResetArgsAction : public ParserAction {
  public:
    int execute(ParserStateManager& parser) override;
};

class ParserSayAction : public ParserAction {
  public:
    explicit ParserSayAction(const std::string& argument) : _text(argument) {}
    int execute(ParserStateManager& parser) override;

  private:
    std::string _text;
};

class ParserReleaseAction : public ParserAction {
  public:
    int execute(ParserStateManager& parser) override;
};
