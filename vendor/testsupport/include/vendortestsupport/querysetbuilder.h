// A query set (the root of a parsed query definition file) from XML text.
#pragma once

#include <memory>
#include <string>

class CvXMLElement;

namespace tvtest {

// Parsed with CvXMLio; text that does not parse throws CvException with the reader's error.
std::unique_ptr<CvXMLElement> querySetFromText(const std::string& xml);

}  // namespace tvtest
