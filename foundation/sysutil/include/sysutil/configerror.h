// The error sink of the form-file and error-action code. Read errors, missing include
// and sub-files and missing variables reach it as complete message texts.
#pragma once

class LogUser;

// The library's definition logs the message at level 1 to the installed log user, else
// writes it unchanged to standard error and flushes. A program (or a test) may define
// its own function of this signature; the dynamic linker then binds the library's calls
// to it. A null message is ignored; the sink never throws.
void configenverrorhandler(const char* message);

// The process-wide slot for the program's log user; null (the default) means standard
// error. The program stores its environment here right after constructing it and clears
// it before destroying it.
void setConfigErrorLogUser(LogUser* user);
LogUser* configErrorLogUser();
