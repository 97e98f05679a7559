// Writes quillox.rdf, the LADSPA RDF that files both plug-ins under
// ladspa:ReverbPlugin (hosts that read it, Ardour among them, list them as
// reverbs), from the plug-in table the library is built from
// (ladspa/plugins.h). Run at build time.
//
//   quillox_describe_ladspa OUTPUT
//
// The text goes to OUTPUT.tmp, which is renamed over OUTPUT once written in
// full. Exit status 0 on success, 1 when the file cannot be written, 2 on a
// usage error.
#include "ladspa/plugins.h"
#include "ports/description_file.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// Text as an XML attribute value or element content.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

void writePlugin(std::ostream& out, const LadspaPlugin& plugin) {
    const std::string id = std::to_string(plugin.uniqueId);
    out << "  <ladspa:ReverbPlugin rdf:about=\"&ladspa;" << id << "\">\n"
        << "    <dc:creator>" << escaped(ladspaMaker) << "</dc:creator>\n"
        << "    <dc:title>" << escaped(plugin.name) << "</dc:title>\n"
        << "    <dc:rights>ISC</dc:rights>\n";
    out << "  </ladspa:ReverbPlugin>\n";
}

void writeDescription(std::ostream& out) {
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!-- Written at build time by ladspa/describe.cpp from the plug-in table\n"
           "     (ladspa/plugins.h): change that, not this file. -->\n"
           "<!DOCTYPE rdf:RDF [\n"
           "  <!ENTITY rdf 'http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
           "  <!ENTITY dc 'http://purl.org/dc/elements/1.1/'>\n"
           "  <!ENTITY ladspa 'http://ladspa.org/ontology#'>\n"
           "]>\n"
           "<rdf:RDF xmlns:rdf=\"&rdf;\" xmlns:dc=\"&dc;\" xmlns:ladspa=\"&ladspa;\">\n";
    for (const LadspaPlugin& plugin : ladspaPlugins) writePlugin(out, plugin);
    out << "</rdf:RDF>\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillox_describe_ladspa OUTPUT\n");
        return 2;
    }
    return writeDescriptionFile("quillox_describe_ladspa", argv[1], writeDescription);
}
