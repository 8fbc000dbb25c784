// The name-service client: the servers listed in "DistNS" under the legacy root know, per
// service, the node and root that hold it, and publish the zone list. Without a list or
// without a reachable server every query falls back to the local tree.
#pragma once

#include "legacy/support.h"

#include <cstdio>

struct LST2;
struct tlkinfo;
struct tz_entry;
// The wire records of the name service (their XDR forms stay inside the library).
struct ns_service_node;
struct tlk_node;
struct panel_node;
struct node_cvc_tz_info;
struct tagOfString;
struct tagOfTlk;
struct tagOfCvcTime;

// Service kinds (index into serviceName).
enum {
    CVCNS_CHARSTREAM = 0, CVCNS_MSGSTREAM = 1, CVCNS_DAEMONS = 2, CVCNS_SYSTEMS = 3,
    CVCNS_DISPLAYS = 4, CVCNS_PANELS = 5, CVCNS_TALKERS = 6, CVCNS_TALKDISPLAYS = 7,
    CVCNS_ENVIRONMENTS = 8
};
extern const char* const serviceName[9];

// The wait of the name-server discovery for answers, in milliseconds (default 50). The
// discovery sends procedure 0 to every listed server's UDP port once per process; the
// first listed server that answers within the wait is asked first.
extern int cvcnsQuickWindow;

// A panel's description: its "box" and "blink" flags and its displays (alrdsp_rec items).
struct svc_panel {
    int box;
    int blink;
    LST2* displays;
};

// One service. Strings, talker and panel are malloc'ed and owned by the record
// (emptyService).
struct service_node {
    int kind;
    int status;  // requests: 0 register, 1 withdraw; replies: the server's error code
    char* name;
    char* host;
    char* root;
    char* text;
    int count;
    int uid;
    int gid;
    int mask;
    int pid;
    svc_panel* panel;  // kind 5
    tlkinfo* talker;   // kinds 6, 7
};

// The port of (program, version, "udp" or "tcp"): the setting CVC_RPC_PORTS
// ("0x22200001/2/udp=40111,..."), then the port mapper of `host` (null: setting only);
// 0 when unknown.
int cvc_rpc_port(unsigned long program, unsigned long version, const char* protocol,
                 const char* host);

void cvcns_init();
const char* getSavedCVC();
void restoreCVC();
int cvcns_is_local();
int cvcns_down();
void cvcns_servers(const char* name);
int cvcns_get_service(service_node* record);
int cvcns_putenv(int kind, const char* name, service_node* record);
int cvcns_is_service_local(int kind, const char* name);
int cvcns_access(int kind, const char* name, int* out);
// Names (char*, free with free_simple_list); *count the number.
LST2* cvcns_get_selection_list(int kind, const char* text, int* count);
void free_simple_list(LST2* list);
// The zone list (tz_entry items, free with bt_free_list).
LST2* cvcns_get_cvctime();
int cvcns_set_environ(const char* a, const char* b, const char* c);
int cvcns_set_service(service_node* record);
int cvcns_set_svc(service_node* record);
int cvcns_register(service_node* record);
int save_svc(const service_node* record);
service_node* load_svc(const char* path);
int unlink_svc(const service_node* record);
int refresh_host(const char* host, const char* server);
void emptyService(service_node* record);
void empty_svc(service_node* record);
void freeService(service_node* record);
void free_svc(service_node* record);
service_node* servicedup(const service_node* record);
const char* myNodeName();
int cvc_true();

// Talker descriptions of a kind (tlkinfo items, free with free_tlkinfo each and lst2_rm);
// *count the number, -1 when no server answers (null then).
LST2* cvcns_get_talkinfo_list(int kind, int* count);
// Kind 7 look-ups: a copy (free) of the talker's first system name, or of its description
// (free_tlkinfo); -1 when the look-up fails.
int cvcns_get_talker_name(const char* name, char** out);
int cvcns_get_display_info(const char* name, tlkinfo** out);
// The displays of a panel (alrdsp_rec items, free with free_fn) with its two flags: from
// the name service (kind 5), else from the local panel file.
LST2* cvcns_get_panel_alrdsp(const char* panel, int* count, int* flag1, int* flag2);
// Publishes a zone list (tz_entry items) under `text` to the update targets: 0, or -1 when
// none answers.
int cvcns_set_cvctime(const char* text, LST2* zones);
// Server side: exits with status 2 when (program, version, "udp"/"tcp") already answers
// on this node.
void localServerUp(unsigned long program, unsigned long version, const char* protocol);
// Server side: the process goes on as a child in a session of its own, without descriptors;
// the caller's process exits with 0 ("cannot fork": exits with 1).
void cvc_daemon();
void msgout(const char* text);
void _msgout(const char* text);
// Prints a talker description to standard output.
void dumpTalker(const tlkinfo* talker);
// An argument vector joined, each argument followed by one blank (malloc'ed; "" when
// none), and split again (one allocation, free; null and *argc 0 when empty).
char* argv2string(char* const* argv, int argc);
char** args2argv(const char* text, int* argc);
// Copies of a talker description (free_tlkinfo) and of a panel description (freePanel).
tlkinfo* tlkinfodup(const tlkinfo* talker);
svc_panel* paneldup(const svc_panel* panel);
// Releases a panel description with its displays, or a list of display records.
void freePanel(svc_panel* panel);
void freeDisplayList(LST2* displays);

// Record helpers between the wire records and the library records. A wire record made here
// is one malloc'ed value with malloc'ed parts, released by its free function (or by the XDR
// freeing of its type and free); all return null when memory runs out or the value cannot
// travel (a string longer than 65536 bytes, more than 100,000 items).
//
// Services: the wire form of a record (free with freeServiceNode), and a record from its
// wire form (freeService).
ns_service_node* service2node(const service_node* record);
service_node* svc_xdrdup(const ns_service_node* wire);
void freeServiceNode(ns_service_node* wire);
// Talkers: the wire form of a description (free_tlknode), a description from its wire form
// (free_tlkinfo), and a list of them from a wire list (tlkinfo items, free_tlkinfo each
// and lst2_rm).
tlk_node* tlk_node_dup(const tlkinfo* talker);
tlkinfo* tlknode2info(const tlk_node* wire);
LST2* tlkxdrduplist(const tagOfTlk* wire);
void free_tlknode(tlk_node* wire);
// Panels: the wire form of a panel with its displays (freePanelNode), and a panel with its
// display records from its wire form (freePanel).
panel_node* displayxdrdup(const svc_panel* panel);
svc_panel* panelnode2alarm(const panel_node* wire);
void freePanelNode(panel_node* wire);
// Names: a list of copies (char*, free_simple_list) of a wire name list.
LST2* lst2xdrdup(const tagOfString* wire);
// Zones: the wire form of one zone with all its rules (bt_node_free) and of a zone list
// (tz_entry items; bt_node_free_list); copies of wire zones and wire zone lists; the zone of
// a wire record appended to a list (0, or -1 when memory runs out) and a zone list from its
// wire form (bt_free_list). Offset and daylight flag of a zone follow from its zone text,
// as for the lines of "Timezones"; a wire zone without a system or a zone text is skipped.
node_cvc_tz_info* bt2node(const tz_entry* zone);
tagOfCvcTime* bt_list2node(LST2* zones);
node_cvc_tz_info* bt_node_dup(const node_cvc_tz_info* wire);
tagOfCvcTime* btxdrduplist(const tagOfCvcTime* wire);
int bt_node_recover(LST2* zones, const node_cvc_tz_info* wire);
LST2* btrecoverlist(const tagOfCvcTime* wire);
void bt_node_free(node_cvc_tz_info* wire);
void bt_node_free_list(tagOfCvcTime* wire);
// Wire zones printed as bt_dump and bt_list_dump print the same zones.
void bt_node_dump(FILE* stream, const node_cvc_tz_info* wire);
void bt_node_list_dump(FILE* stream, const tagOfCvcTime* wire);
