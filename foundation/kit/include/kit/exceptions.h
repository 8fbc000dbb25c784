// The kit's exception family. RWxmsg is the base of every kit error that code catches;
// RWTHRxmsg adds copying across threads. RWCancellation is deliberately outside that
// family so that a catch of RWxmsg never swallows a cancellation.
#pragma once

#include <exception>
#include <string>

class RWxmsg : public std::exception {
  public:
    explicit RWxmsg(const char* msg);
    explicit RWxmsg(std::string msg);
    RWxmsg(const RWxmsg&) = default;
    RWxmsg& operator=(const RWxmsg&) = default;
    ~RWxmsg() override;

    const char* why() const noexcept { return msg_.c_str(); }
    const char* what() const noexcept override { return msg_.c_str(); }

    // The message with its exact length (messages may hold NUL bytes).
    const std::string& message() const noexcept { return msg_; }

  private:
    std::string msg_;
};

// A kit exception that can be copied and re-raised in another thread.
class RWTHRxmsg : public RWxmsg {
  public:
    using RWxmsg::RWxmsg;
    ~RWTHRxmsg() override;

    virtual void raise() const;
    // A heap copy; the caller owns it.
    virtual RWTHRxmsg* clone() const;
};

// The index error: positional access outside the bounds of a string or collection.
class RWBoundsErr : public RWxmsg {
  public:
    using RWxmsg::RWxmsg;
    ~RWBoundsErr() override;
};

// The length error: a string or collection would exceed its maximum length.
class RWLengthErr : public RWxmsg {
  public:
    using RWxmsg::RWxmsg;
    ~RWLengthErr() override;
};

class RWTHRClosedException : public RWTHRxmsg {
  public:
    RWTHRClosedException();
    using RWTHRxmsg::RWTHRxmsg;
    ~RWTHRClosedException() override;
};

class RWTHRInvalidPointer : public RWTHRxmsg {
  public:
    RWTHRInvalidPointer();
    using RWTHRxmsg::RWTHRxmsg;
    ~RWTHRInvalidPointer() override;
};

// Thrown at a cancellation point of a thread whose cancellation was requested.
class RWCancellation {
  public:
    RWCancellation() = default;
    virtual ~RWCancellation();
};
