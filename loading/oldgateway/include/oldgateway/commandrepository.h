// CommandRepository: a package read from the output of a command. Each preRead runs the
// command and reads its output as text records, which a header entry may precede
// (commands generated for a gateway server expect one). Delete lists of the header apply
// only to an update that follows a load of the same run id. postRead records the load
// method ("command: <name>", or "FAILED command: <name>"), the load details (the run id,
// with " SERVER_COMPLETED:" and the header's COMPLETED value) and the header's
// PACKAGES_USED as the package's update events.
#pragma once

#include <memory>
#include <sstream>

#include "oldgateway/asciirepository.h"

class GWCommand;

class CommandRepository : public IOStreamRepository {
  public:
    // The command is not owned; null reads nothing.
    explicit CommandRepository(GWCommand* command);
    ~CommandRepository() override;

    int preRead(AttributeFactory& package) override;
    int postRead(AttributeFactory& package) override;
    using IOStreamRepository::postRead;
    using IOStreamRepository::preRead;
    void processHeader(AttributeFactory& package);

    const RWEString& commandOutput() const { return _commandOutput; }
    GWCommand* command() const { return _command; }

  private:
    RWEString _commandOutput;
    GWCommand* _command;
    std::unique_ptr<std::istringstream> _stream;
};
