// The connections to the RIV-UV operations hosts: a connection is a collectable string
// keyed by its service key (an ECP's full key or a stored stop command's id) with the
// remote-shell type, the host name and its owned command set. Every command, copy and
// reachability test runs as an argument vector through QSXProcessRunner, never through a
// shell line, under BatchMode, a connect time-out and an overall limit.
#pragma once

#include "kit/collectable.h"
#include "kitext/rwestring.h"

// The command set of a host: the file-copy program ("scp", or "rcp" for rsh hosts).
class QSXCommands {
  public:
    explicit QSXCommands(const RWEString& copyProgram);
    virtual ~QSXCommands();
    QSXCommands(const QSXCommands&) = delete;
    QSXCommands& operator=(const QSXCommands&) = delete;

    virtual RWEString copyCommand() const;

  private:
    RWEString _copyProgram;
};

// The settings of every connection, read from the environment once when the first
// connection is made (readEnvironment reads them again).
struct QSXConnectionSettings {
    bool noCompression = false;    // CV_QSX_NO_COMPRESSION present, even empty
    bool hasCompressionFlag = false;  // COMPRESSION_FLAG present, even empty
    RWEString compressionFlag;
    int connectTimeout = 30;   // CV_QSX_CONNECT_TIMEOUT, seconds
    int commandTimeout = 3600; // CV_QSX_COMMAND_TIMEOUT, seconds; a test gets twice the connect time-out
    // CV_QSX_ALIVE_INTERVAL, seconds: a command or copy whose host answers none of
    // kAliveCount keep-alive probes this far apart ends (a stalled link).
    int aliveInterval = 15;
    static constexpr int kAliveCount = 4;
    // CV_QSX_TERMINATE_STOP_WAIT, seconds: how long a terminate request lets the stop of its
    // task go on before it ends the stop's remote commands.
    int terminateStopWait = 120;
    bool allowRsh = false;     // CV_QSX_ALLOW_RSH set (not empty, not "0")
};

class QSXConnection : public RWCollectableString {
  public:
    QSXConnection(const RWEString& serviceKey, const RWEString& connectionType,
                  const RWEString& host);
    // Destroys the command set when one was handed over.
    ~QSXConnection() override;
    QSXConnection(const QSXConnection&) = delete;
    QSXConnection& operator=(const QSXConnection&) = delete;

    // 0 for success, non-zero otherwise; nothing is logged or thrown.
    virtual int runQuery(const RWEString& command) = 0;
    virtual int runCopy(const RWEString& argument) = 0;
    virtual int runTestCmd(const RWEString& command) = 0;
    // Hands the command set over; the connection owns it from then on.
    virtual void commands(QSXCommands* commands) = 0;
    virtual RWEString shellType() const;
    virtual RWEString hostName() const;
    virtual QSXCommands* commandSet() const;
    // The last command run through runQuery ran in the foreground and has ended (at its
    // limit too): everything it wrote is in the log, so no status line of it is still to
    // come. False before the first run and after a background run.
    bool lastRunEnded() const { return _lastRunEnded; }

    // The process-wide settings; read from the environment on first use.
    static const QSXConnectionSettings& settings();
    // Reads the settings from the environment again (program start-up, tests).
    static void readEnvironment();

  protected:
    RWEString _connectionType;
    RWEString _hostName;
    QSXCommands* _commands = nullptr;
    bool _lastRunEnded = false;
};

class QSXShellConnection : public QSXConnection {
  public:
    // Chooses the compression option: only the exact type "ssh" gets one, "-C" unless
    // COMPRESSION_FLAG replaces it, none when CV_QSX_NO_COMPRESSION is present.
    QSXShellConnection(const RWEString& serviceKey, const RWEString& connectionType,
                       const RWEString& host);
    ~QSXShellConnection() override;

    // Runs the command on the host through the remote shell (see remotecommand.h for how
    // the text is read): ssh [compression] -o BatchMode=yes -o ConnectTimeout=N
    // -o ServerAliveInterval=15 -o ServerAliveCountMax=4 -- host text (the interval from the
    // settings).
    int runQuery(const RWEString& command) override;
    // Fetches ":" remote path + blank + local path from the host with the copy program; scp
    // under the same connect time-out and keep-alive probes as runQuery.
    int runCopy(const RWEString& argument) override;
    // The reachability test: like runQuery without compression, "> /dev/null" local, under
    // twice the connect time-out.
    int runTestCmd(const RWEString& command) override;
    void commands(QSXCommands* commands) override;

    RWEString compressionOption() const { return _compression; }

  private:
    int runRemote(const RWEString& command, bool compress, bool test);

    RWEString _compression;
    bool _lastRunBackground = false;
};
