// Writes quillox.ttl, the LV2 description of the bundle's plug-ins, from the
// tables the plug-ins themselves are built from (lv2/plugins.h, the port
// table and through it the parameter table). Run at build time.
//
//   quillox_describe OUTPUT MINOR MICRO
//
// MINOR and MICRO are the plug-ins' lv2:minorVersion and lv2:microVersion.
// The text goes to OUTPUT.tmp, which is renamed over OUTPUT once written in
// full. Exit status 0 on success, 1 when the file cannot be written, 2 on a
// usage error.
#include "lv2/plugins.h"
#include "ports/description_file.h"
#include "ports/port_table.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

namespace {

// A Turtle string literal.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

// A range end or default as a Turtle decimal (never an integer literal:
// they are real numbers). A host's port holds a float: a value a float holds
// exactly (the table's binary fractions: 30.517578125) is written out in
// full, any other as the shortest text that reads back as the same float
// (20.49, not the table's 20.490000000000002).
std::string decimal(double value) {
    char text[64];
    const float port = float(value);
    const auto end = double(port) == value ? std::to_chars(text, text + sizeof text, value).ptr
                                           : std::to_chars(text, text + sizeof text, port).ptr;
    std::string out(text, end);
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

std::string whole(double value) { return std::to_string(static_cast<long>(value)); }

// What a host shows as the control's tooltip: its meaning and its unit.
std::string comment(const ControlInfo& c) {
    std::string text = c.description;
    if (*unitInfo(c.unit).word != '\0') text.append(", in ").append(unitInfo(c.unit).word);
    return text;
}

void writeAudioPort(std::ostream& out, const Lv2Plugin& plugin, std::uint32_t index) {
    const AudioPortInfo& a = audioPort(plugin.channels, index);
    out << "    [\n"
        << "        a " << (a.output ? "lv2:OutputPort" : "lv2:InputPort") << ", lv2:AudioPort ;\n"
        << "        lv2:index " << index << " ;\n"
        << "        lv2:symbol " << quoted(a.symbol) << " ;\n"
        << "        lv2:name " << quoted(a.name);
    if (plugin.channels == 2)
        out << " ;\n        pg:group <" << plugin.uri << (a.output ? "#out" : "#in") << "> ;\n"
            << "        lv2:designation " << (a.channel == 0 ? "pg:left" : "pg:right");
    out << "\n    ]";
}

void writeControlPort(std::ostream& out, std::uint32_t index, const ControlInfo& c) {
    const bool levels = c.levels != nullptr;
    const auto number = [&](double v) { return levels ? whole(v) : decimal(v); };
    out << "    [\n"
        << "        a lv2:InputPort, lv2:ControlPort ;\n"
        << "        lv2:index " << index << " ;\n"
        << "        lv2:symbol " << quoted(c.symbol) << " ;\n"
        << "        lv2:name " << quoted(c.name) << " ;\n"
        << "        rdfs:comment " << quoted(comment(c)) << " ;\n"
        << "        lv2:default " << number(c.defaultValue) << " ;\n"
        << "        lv2:minimum " << number(c.minimum) << " ;\n"
        << "        lv2:maximum " << number(c.maximum);
    if (const char* unit = lv2UnitOf(c.unit)) out << " ;\n        units:unit units:" << unit;
    std::string properties;
    if (levels) properties = "lv2:integer, lv2:enumeration";
    // A change that clicks is no control to automate.
    if (c.changeClicks)
        properties.append(properties.empty() ? "" : ", ").append("pprops:causesArtifacts, pprops:notAutomatic");
    if (!properties.empty()) out << " ;\n        lv2:portProperty " << properties;
    if (levels) {
        out << " ;\n        lv2:scalePoint";
        for (int v = int(c.minimum); v <= int(c.maximum); ++v)
            out << (v == int(c.minimum) ? " " : " ,\n            ") << "[ rdfs:label "
                << quoted(c.levels[v - int(c.minimum)]) << " ; rdf:value " << v << " ]";
    }
    out << "\n    ]";
}

void writePlugin(std::ostream& out, const Lv2Plugin& plugin, int minor, int micro) {
    const std::string uri = plugin.uri;
    if (plugin.channels == 2) {
        out << "<" << uri << "#in>\n"
            << "    a pg:StereoGroup, pg:InputGroup ;\n"
            << "    lv2:symbol \"in\" ;\n"
            << "    lv2:name \"Input\" .\n\n"
            << "<" << uri << "#out>\n"
            << "    a pg:StereoGroup, pg:OutputGroup ;\n"
            << "    lv2:symbol \"out\" ;\n"
            << "    lv2:name \"Output\" ;\n"
            << "    pg:source <" << uri << "#in> .\n\n";
    }
    out << "<" << uri << ">\n"
        << "    a lv2:Plugin, lv2:ReverbPlugin, doap:Project ;\n"
        << "    doap:license <http://opensource.org/licenses/isc> ;\n"
        << "    doap:maintainer <urn:quillox:maintainers> ;\n"
        << "    lv2:minorVersion " << minor << " ;\n"
        << "    lv2:microVersion " << micro << " ;\n"
        << "    lv2:optionalFeature lv2:hardRTCapable, opts:options, urid:map ;\n"
        << "    doap:name " << quoted(plugin.name) << " ;\n"
        << "    rdfs:comment " << quoted(plugin.comment) << " ;\n";
    if (plugin.channels == 2)
        out << "    pg:mainInput <" << uri << "#in> ;\n"
            << "    pg:mainOutput <" << uri << "#out> ;\n";
    out << "    lv2:port\n";
    const std::uint32_t audio = 2 * std::uint32_t(plugin.channels);
    for (std::uint32_t p = 0; p < audio; ++p) {
        writeAudioPort(out, plugin, p);
        out << " ,\n";
    }
    for (int k = 0; k < ControlCount; ++k) {
        writeControlPort(out, audio + std::uint32_t(k), controlInfo(k));
        out << (k + 1 < ControlCount ? " ,\n" : " .\n");
    }
}

void writeDescription(std::ostream& out, int minor, int micro) {
    out << "# Written at build time by lv2/describe.cpp from the parameter table\n"
           "# (reverb/parameters.h) and the port table (ports/port_table.h): change\n"
           "# those, not this file.\n\n"
           "@prefix doap:   <http://usefulinc.com/ns/doap#> .\n"
           "@prefix foaf:   <http://xmlns.com/foaf/0.1/> .\n"
           "@prefix lv2:    <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix opts:   <http://lv2plug.in/ns/ext/options#> .\n"
           "@prefix pg:     <http://lv2plug.in/ns/ext/port-groups#> .\n"
           "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
           "@prefix rdf:    <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
           "@prefix rdfs:   <http://www.w3.org/2000/01/rdf-schema#> .\n"
           "@prefix units:  <http://lv2plug.in/ns/extensions/units#> .\n"
           "@prefix urid:   <http://lv2plug.in/ns/ext/urid#> .\n\n"
           "<urn:quillox:maintainers>\n"
           "    a foaf:Person ;  # doap:maintainer takes a foaf:Person\n"
           "    foaf:name \"The Quillox Reverb authors\" .\n";
    for (const Lv2Plugin& plugin : lv2Plugins) {
        out << "\n";
        writePlugin(out, plugin, minor, micro);
    }
}

bool readVersion(std::string_view text, int* value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size() && *value >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    int minor = 0, micro = 0;
    if (argc != 4 || !readVersion(argv[2], &minor) || !readVersion(argv[3], &micro)) {
        std::fprintf(stderr, "usage: quillox_describe OUTPUT MINOR MICRO (versions whole numbers 0 or more)\n");
        return 2;
    }
    return writeDescriptionFile("quillox_describe", argv[1], [&](std::ostream& out) { writeDescription(out, minor, micro); });
}
