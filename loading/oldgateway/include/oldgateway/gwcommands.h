// Packages filled by commands: the commands file (a DATACOMMANDS form file), the command
// set a package owns (GWCommands) and one command (GWCommand), a list of actions run in
// order whose package data ends up in result().
//
// A commands file is checked against a fixed rule tree before anything is read; a file
// that fails adds nothing. Commands are read valid; an action may clear `valid` while it
// runs. The run id (the name and the current values of the parameters the command uses)
// is what the command repository stamps into a package's load details, and needsUpdate()
// compares those details with it.
#pragma once

#include <iosfwd>
#include <memory>
#include <vector>

#include "kit/collectable.h"
#include "kit/collections.h"
#include "kitext/model.h"
#include "kitext/rwestring.h"

class AppGateWay;
class AttributeFactory;
class CommandAction;
class FormFileEntry;
class GWCommands;

class GWCommand : public RWCollectable {
  public:
    explicit GWCommand(GWCommands* owner = nullptr);
    GWCommand(const GWCommand&) = delete;
    GWCommand& operator=(const GWCommand&) = delete;
    ~GWCommand() override;

    // A COMMAND entry: name, description, actions. Always 1 for an entry that passed
    // the file's rule check.
    virtual int readEntry(FormFileEntry& entry);
    // Runs the actions in order while each succeeds and the command stays valid.
    virtual int execute();
    // Appends (as RWCollectableString, the caller's) the names of the parameters the
    // actions use; the number appended.
    virtual int parametersUsed(RWOrdered& names);
    virtual std::ostream& errorStream();
    virtual std::ostream& logStream();
    virtual int readSubEntry(FormFileEntry& entry);
    virtual int readAction(FormFileEntry& entry);

    const RWEString& name() const { return _name; }
    const RWEString& description() const { return _description; }
    int valid() const { return _valid; }
    void valid(int on) { _valid = on ? 1 : 0; }
    int actionCount() const { return static_cast<int>(_actions.size()); }
    // Null outside the list.
    CommandAction* action(int i) const;
    GWCommands* owner() const { return _owner; }
    void owner(GWCommands* set) { _owner = set; }
    AppGateWay* gateway() const;
    int lastExecutionValid() const { return _lastExecutionValid; }
    int isUpdateCommand() const { return _isUpdateCommand; }
    int expectHeader() const { return _expectHeader; }
    const RWEString& result() const { return _result; }
    void result(const RWEString& text) { _result = text; }
    void logStream(std::ostream& out) { _log = &out; }
    void errorStream(std::ostream& out) { _errors = &out; }

    // The one package an action fills; empty when none or more than one action names one.
    RWEString factoryFilled() const;
    // The name followed by the current value texts of the parameters used.
    RWEString runId();
    // Whether the package must be filled again (see the header comment).
    bool needsUpdate(AttributeFactory* package);
    // Makes this the generated command that loads `package` from the gateway server.
    void generateGatewayServerAction(const RWEString& package, const RWEString& server);

  private:
    RWEString _name;
    RWEString _description;
    GWCommands* _owner;
    std::vector<std::unique_ptr<CommandAction>> _actions;
    int _valid = 0;
    int _lastExecutionValid = 1;
    int _isUpdateCommand = 0;
    int _expectHeader = 0;
    std::ostream* _log;
    std::ostream* _errors;
    RWEString _result;
};

class GWCommands : public RWEModel {
  public:
    GWCommands() = default;
    GWCommands(const GWCommands&) = delete;
    GWCommands& operator=(const GWCommands&) = delete;
    // Tells DESTROYING, then destroys the commands.
    ~GWCommands() override;

    // Reads a commands file; false (the set unchanged, the message on standard error)
    // when it does not pass the rule check or holds no entry.
    bool read(std::istream& in);
    bool readEntry(FormFileEntry& entry);
    // The rule tree every commands file is checked against (the caller's).
    static std::unique_ptr<FormFileEntry> syntaxRules();

    GWCommand* generateServerCommand(const RWEString& package, const RWEString& server);
    // A new command writing to standard output and error, not yet in the set.
    std::unique_ptr<GWCommand> newCommand();
    void append(std::unique_ptr<GWCommand> command);

    GWCommand* command(const RWCString& name) const;
    GWCommand* command(int i) const;
    int commandCount() const { return static_cast<int>(_commands.size()); }
    // The position, or -1.
    int commandIndex(const GWCommand* command) const;
    std::vector<GWCommand*> commandsFor(const RWCString& package) const;
    // Destroys every command that does not fill exactly `package`.
    void prune(const RWCString& package);
    void removeCommand(int i);
    void clearAndDestroy();
    // Runs the named command; false with "ERROR: comand <name> does not exist" on
    // standard error when there is none.
    bool execute(const RWCString& name);

    AppGateWay* gateway() const { return _gateway; }
    void gateway(AppGateWay* g);

  private:
    AppGateWay* _gateway = nullptr;
    std::vector<std::unique_ptr<GWCommand>> _commands;
};
