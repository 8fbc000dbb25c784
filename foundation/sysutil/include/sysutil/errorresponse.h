// ErrorResponse: what an error-logging step tells its caller. Results of several steps
// combine with += : go-on by logical and, error-recorded by logical or.
#pragma once

class ErrorResponse {
  public:
    ErrorResponse(int goOn, int errorRecorded) : _errorRecorded(errorRecorded), _goOn(goOn) {}
    // Combines `other` with the given flags.
    ErrorResponse(const ErrorResponse& other, int goOn, int errorRecorded)
        : _errorRecorded(errorRecorded || other._errorRecorded ? 1 : 0),
          _goOn(goOn && other._goOn ? 1 : 0) {}
    ErrorResponse(const ErrorResponse&) = default;
    ErrorResponse& operator=(const ErrorResponse&) = default;

    void setFlag(int goOn, int errorRecorded) {
        _goOn = _goOn && goOn ? 1 : 0;
        _errorRecorded = _errorRecorded || errorRecorded ? 1 : 0;
    }
    ErrorResponse operator+=(const ErrorResponse& other) {
        setFlag(other._goOn, other._errorRecorded);
        return *this;
    }
    ErrorResponse operator+=(int goOn) {
        _goOn = _goOn && goOn ? 1 : 0;
        return *this;
    }

    int goOn() const { return _goOn; }
    int errorRecorded() const { return _errorRecorded; }

  private:
    int _errorRecorded;
    int _goOn;
};
