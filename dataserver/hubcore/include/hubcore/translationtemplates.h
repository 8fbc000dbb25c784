// The translation rules of the built-in query types for requests in the parenthesised
// form (CvXMLFFETranslator, domtree/ffetranslator.h).
#pragma once

namespace hubtemplates {

// (SYSTEM name (ID ...) (SET_VALUE name value...) (LASTRUN date time) other...)
inline constexpr const char* SYSTEM =
    "(ENTRY SYSTEM QUERY\n"
    "  (STRINGS (ATTRIBUTE Id all))\n"
    "  (SUBENTRIES\n"
    "    (ENTRY ID QueryId)\n"
    "    (ENTRY SET_VALUE SET_VALUE (STRINGS (ATTRIBUTE Name) (ATTRIBUTE Value all)))\n"
    "    (ENTRY LASTRUN LASTRUN (STRINGS (ATTRIBUTE Date all)))\n"
    "    (ENTRY .*)))\n";

// (ADMIN (CACHE) (QUERIES (QUERY type id...)) (USERS) (TRACE name value...))
inline constexpr const char* ADMIN =
    "(ENTRY ADMIN QUERY\n"
    "  (SUBENTRIES\n"
    "    (ENTRY CACHE)\n"
    "    (ENTRY QUERIES QUERIES (SUBENTRIES (ENTRY QUERY QUERY (STRINGS (ATTRIBUTE Type) (ATTRIBUTE Id all)))))\n"
    "    (ENTRY USERS)\n"
    "    (ENTRY TRACE TRACE (STRINGS (ATTRIBUTE Name) (ATTRIBUTE Value all)))))\n";

// (USER name session... (ACCESS text))
inline constexpr const char* LOGIN =
    "(ENTRY USER LOGIN\n"
    "  (STRINGS (ATTRIBUTE Name) (ATTRIBUTE Session All))\n"
    "  (SUBENTRIES (ATTRIBUTE ACCESS Access)))\n";

// (BOOKMARKS (SEND user)) or (BOOKMARKS (REPLACE entries...))
inline constexpr const char* BOOKMARKS =
    "(ENTRY BOOKMARKS\n"
    "  (SUBENTRIES\n"
    "    (ENTRY SEND BOOKMARKS_SEND up (STRINGS (ATTRIBUTE User)))\n"
    "    (ENTRY REPLACE BOOKMARKS_REPLACE up (SUBENTRIES CDATA_LITERAL))))\n";

}  // namespace hubtemplates
