// The actions of a command: SystemAction runs a shell command under /usr/bin/ksh and can
// take its standard output as package data; SocketAction holds a scripted conversation
// (SEND, RECEIVE, RECEIVE_PACKAGE) with a server over framed messages; GatewayServerAction
// sends a package query to a gateway server and takes the answer as package data.
//
// Frame types read from servers: 0 an error text, 4 text, 5 zlib-compressed text, 6
// ignored, 7 a progress text for the log stream, 8 a marker (the message after the data
// that follows it is dropped). Parameter values go into texts unquoted: a commands file
// builds shell commands and addresses from parameters on purpose.
//
// Time-outs are settings: a shell command silent for commandTimeout() seconds is stopped,
// and a receive that gets no message for receiveTimeout() seconds drops the connection
// and fails (both default to 1200 seconds, or GW_COMMAND_TIMEOUT and
// GW_COMMAND_RECEIVE_TIMEOUT when set).
#pragma once

#include <iosfwd>
#include <memory>
#include <vector>

#include "kit/collectable.h"
#include "kit/collections.h"
#include "kitext/rwestring.h"
#include "sockipc/socketstream.h"
#include "sysutil/socketaddress.h"

class AppGateWay;
class AttributeFactory;
class FormFileEntry;
class GWCommand;

class CommandAction : public RWCollectable {
  public:
    explicit CommandAction(GWCommand* parent);
    CommandAction(const CommandAction&) = delete;
    CommandAction& operator=(const CommandAction&) = delete;
    ~CommandAction() override;

    // Sets type and name from the entry; 1.
    virtual int readEntry(FormFileEntry& entry);
    virtual int execute() = 0;
    virtual RWEString factoryFilled() const { return RWEString(); }
    virtual int parametersUsed(RWOrdered& names) = 0;
    virtual std::ostream& errorStream();
    virtual std::ostream& logStream();

    const RWEString& type() const { return _type; }
    const RWEString& name() const { return _name; }
    GWCommand* parent() const { return _parent; }
    AppGateWay* gateway() const;

    static int commandTimeout();
    static void commandTimeout(int seconds);
    static int receiveTimeout();
    static void receiveTimeout(int seconds);

  protected:
    GWCommand* _parent;
    RWEString _type;
    RWEString _name;
};

class SystemAction : public CommandAction {
  public:
    using CommandAction::CommandAction;
    ~SystemAction() override;

    int readEntry(FormFileEntry& entry) override;
    int execute() override;
    RWEString factoryFilled() const override;
    int parametersUsed(RWOrdered& names) override;

  private:
    std::unique_ptr<FormFileEntry> _command;
    std::unique_ptr<FormFileEntry> _package;
};

class SocketAction;

class SocketActionStream : public ClientSocketStream {
  public:
    SocketActionStream(SocketAction& owner, const char* service, const char* host);

    // Hands out the text of the next wanted message (type 4), null on failure.
    bool nextData(char*& text);
    // The next message of `wantedType`, following the frame types above; false on an
    // error text, a broken connection, a time-out or an unexpected message.
    bool nextData(int wantedType, bool decompress, bool skipMarker);
    const RWEString& lastMessage() const { return _lastMessage; }
    std::ostream& errorStream();
    std::ostream& logStream();

  private:
    SocketAction& _owner;
    RWEString _lastMessage;
};

class SocketAction : public CommandAction {
  public:
    using CommandAction::CommandAction;
    ~SocketAction() override;

    // Reads the entry; 0 when the service address cannot be built (yet).
    int readEntry(FormFileEntry& entry) override;
    int execute() override;
    RWEString factoryFilled() const override;
    int parametersUsed(RWOrdered& names) override;

    // Builds the address from the connect entry with the current parameter values.
    int getService();
    const SocketAddress& address() const { return _address; }
    int transferEntryCount() const { return static_cast<int>(_transfers.size()); }
    FormFileEntry* transferEntry(int i) const;
    int doTransfer(SocketActionStream& stream, FormFileEntry& entry);
    int doSend(SocketActionStream& stream, FormFileEntry& entry);
    int doReceive(SocketActionStream& stream, FormFileEntry& entry);
    int doReceivePackage(SocketActionStream& stream, FormFileEntry& entry);

  private:
    SocketAddress _address;
    std::unique_ptr<FormFileEntry> _connect;
    std::vector<std::unique_ptr<FormFileEntry>> _transfers;
};

class GatewayServerAction : public CommandAction {
  public:
    // A server text without "@" means that service on the local host.
    GatewayServerAction(GWCommand* parent, const RWEString& package, const RWEString& server);
    ~GatewayServerAction() override;

    int execute() override;
    RWEString factoryFilled() const override { return _package; }
    // The filter parameter (created in the current set when missing).
    int parametersUsed(RWOrdered& names) override;

    int sendQuery(AttributeFactory& package, ClientSocketStream& stream);
    // The query text.
    RWEString generateQuery(AttributeFactory& package);
    std::unique_ptr<FormFileEntry> basicEntry(AttributeFactory& package);
    void addCurrentDetails(FormFileEntry& entry, AttributeFactory& package);
    void addFilter(FormFileEntry& entry, AttributeFactory& package);
    RWEString filterParamName() const { return "System." + _package + ".LoadFilter"; }
    void addExpressions(FormFileEntry& entry, AttributeFactory& package);
    int getResponse(AttributeFactory& package, ClientSocketStream& stream);
    int getData(ClientSocketStream& stream, RWEString& text);
    const SocketAddress& address() const { return _address; }

  private:
    SocketAddress _address;
    RWEString _package;
};
