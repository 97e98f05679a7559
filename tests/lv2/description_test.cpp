// What LV2 hosts read about the ports, against the port table entry by
// entry: the bundle's quillox.ttl as sordi parses it. A port added, dropped
// or changed on one side and not the other fails here. (The LADSPA
// descriptors are pinned name by name in plugin_test.cpp.)
#include "lv2/plugins.h"
#include "ports/port_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// The namespaces stay without angle brackets so that a term can be appended before iri() wraps the
// whole; the two port properties below are used as they are and come already wrapped.
const std::string Lv2 = "http://lv2plug.in/ns/lv2core#";
const std::string Units = "http://lv2plug.in/ns/extensions/units#";
const std::string Rdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
const std::string Rdfs = "http://www.w3.org/2000/01/rdf-schema#";
const std::string Artifacts = "<http://lv2plug.in/ns/ext/port-props#causesArtifacts>";
const std::string NotAutomatic = "<http://lv2plug.in/ns/ext/port-props#notAutomatic>";

std::string iri(const std::string& text) { return "<" + text + ">"; }

// A Turtle file as sordi reads it: each subject's (predicate, object) pairs,
// IRIs in angle brackets, literals as their bare text.
class Graph {
public:
    // Standard error is merged into the output so that the exception can quote sordi's complaint.
    // The pipe is read to its end before pclose, which waits for sordi and yields its exit status;
    // any status but 0 throws, so a partly parsed file does not pass for a graph.
    explicit Graph(const std::string& path) {
        const std::string command = std::string(QUILLOX_SORDI) + " '" + path + "' 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) throw std::runtime_error("cannot run sordi");
        std::string text;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
        if (pclose(pipe) != 0) throw std::runtime_error("sordi " + path + ": " + text);
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            add(text.substr(at, end - at));
    }

    // Subjects and objects share one spelling, so an object found here can serve as the subject of
    // the next lookup. That is how the tests go from plug-in to port to scale point.
    std::vector<std::string> objects(const std::string& subject, const std::string& predicate) const {
        std::vector<std::string> found;
        const auto [first, last] = triples_.equal_range(subject);
        for (auto t = first; t != last; ++t)
            if (t->second.first == predicate) found.push_back(t->second.second);
        return found;
    }
    // The one object, or "" when there is none or more than one.
    std::string object(const std::string& subject, const std::string& predicate) const {
        const std::vector<std::string> found = objects(subject, predicate);
        return found.size() == 1 ? found[0] : std::string();
    }
    // For properties whose order in the file means nothing; comparing whole sets also catches an
    // extra entry.
    std::set<std::string> objectSet(const std::string& subject, const std::string& predicate) const {
        const std::vector<std::string> found = objects(subject, predicate);
        return {found.begin(), found.end()};
    }
    std::vector<std::string> subjectsOfType(const std::string& type) const {
        std::vector<std::string> found;
        for (const auto& [subject, po] : triples_)
            if (po.first == iri(Rdf + "type") && po.second == type) found.push_back(subject);
        return found;
    }

private:
    // One N-Triples line: SUBJECT PREDICATE OBJECT .
    void add(const std::string& line) {
        // Splits at the first two spaces alone, because a literal may contain more. For "s p o ."
        // the second space is at 3 and the size is 7, so the object is the 7 - 3 - 3 = 1 character
        // from position 4, without the closing " .".
        const std::size_t a = line.find(' '), b = line.find(' ', a + 1);
        if (a == std::string::npos || b == std::string::npos || line.size() < b + 3) return;
        std::string object = line.substr(b + 1, line.size() - b - 3);
        if (!object.empty() && object[0] == '"') {
            std::string bare;
            // Copies up to the first unescaped quote, which drops any language tag or datatype
            // after it. A backslash is skipped and the character behind it kept, so an escaped
            // quote does not end the text.
            for (std::size_t i = 1; i < object.size() && object[i] != '"'; ++i)
                bare += object[i] == '\\' ? object[++i] : object[i];
            object = bare;
        }
        triples_.emplace(line.substr(0, a), std::make_pair(line.substr(a + 1, b - a - 1), object));
    }
    std::multimap<std::string, std::pair<std::string, std::string>> triples_;
};

// Parsed on first use and then shared by both tests, so sordi runs once for the bundle. If it
// throws, that test fails and the next call tries again.
const Graph& bundle() {
    static const Graph graph(QUILLOX_LV2_BUNDLE "/quillox.ttl");
    return graph;
}

// The plug-in's ports by index; each index named by exactly one port.
std::map<long, std::string> portsByIndex(const Graph& g, const Lv2Plugin& plugin) {
    std::map<long, std::string> ports;
    for (const std::string& port : g.objects(iri(plugin.uri), iri(Lv2 + "port"))) {
        const std::string index = g.object(port, iri(Lv2 + "index"));
        EXPECT_FALSE(index.empty()) << port;
        // emplace refuses an index already present, so a duplicate is reported and the first port
        // keeps the place.
        EXPECT_TRUE(ports.emplace(std::strtol(index.c_str(), nullptr, 10), port).second) << "index " << index;
    }
    return ports;
}

std::set<std::string> types(std::initializer_list<std::string> names) {
    std::set<std::string> set;
    for (const std::string& n : names) set.insert(iri(Lv2 + n));
    return set;
}

TEST(PortDescription, TurtleHoldsThePluginsAndEveryPortOfTheTable) {
    const Graph& g = bundle();
    std::set<std::string> described;
    for (const std::string& s : g.subjectsOfType(iri(Lv2 + "Plugin"))) described.insert(s);
    std::set<std::string> built;
    for (const Lv2Plugin& plugin : lv2Plugins) built.insert(iri(plugin.uri));
    // Equality works both ways: a plug-in built but not described fails, and so does one described
    // but not built.
    EXPECT_EQ(described, built);

    for (const Lv2Plugin& plugin : lv2Plugins) {
        SCOPED_TRACE(plugin.uri);
        EXPECT_EQ(g.object(iri(plugin.uri), iri("http://usefulinc.com/ns/doap#name")), plugin.name);
        const std::map<long, std::string> ports = portsByIndex(g, plugin);
        // One input and one output for each channel come first and the controls follow, so in a
        // mono plug-in control 0 is port 2.
        const std::uint32_t audio = 2 * std::uint32_t(plugin.channels);
        // Fatal, unlike the checks further down: rbegin() needs a map that is not empty, and at()
        // would throw on a missing index.
        ASSERT_EQ(ports.size(), audio + ControlCount);
        ASSERT_EQ(ports.rbegin()->first, long(ports.size()) - 1);  // 0 .. n-1, none missing

        for (std::uint32_t p = 0; p < audio; ++p) {
            const AudioPortInfo& a = audioPort(plugin.channels, p);
            const std::string& port = ports.at(p);
            SCOPED_TRACE(a.symbol);
            const char* direction = a.output ? "OutputPort" : "InputPort";
            EXPECT_EQ(g.objectSet(port, iri(Rdf + "type")), types({"AudioPort", direction}));
            EXPECT_EQ(g.object(port, iri(Lv2 + "symbol")), a.symbol);
            EXPECT_EQ(g.object(port, iri(Lv2 + "name")), a.name);
        }

        for (int k = 0; k < ControlCount; ++k) {
            const ControlInfo c = controlInfo(k);
            const std::string& port = ports.at(long(audio) + k);
            SCOPED_TRACE(c.symbol);
            EXPECT_EQ(g.objectSet(port, iri(Rdf + "type")), types({"ControlPort", "InputPort"}));
            EXPECT_EQ(g.object(port, iri(Lv2 + "symbol")), c.symbol);
            EXPECT_EQ(g.object(port, iri(Lv2 + "name")), c.name);
            // As lilv reads them: into the float the port holds.
            EXPECT_EQ(std::strtof(g.object(port, iri(Lv2 + "minimum")).c_str(), nullptr), float(c.minimum));
            // Both sides are narrowed to float, because a decimal text and a double from the table
            // need not be equal in double precision.
            EXPECT_EQ(std::strtof(g.object(port, iri(Lv2 + "maximum")).c_str(), nullptr), float(c.maximum));
            EXPECT_EQ(std::strtof(g.object(port, iri(Lv2 + "default")).c_str(), nullptr), float(c.defaultValue));

            // The tooltip: the table's meaning, then the unit in words.
            const std::string comment = g.object(port, iri(Rdfs + "comment"));
            // rfind from position 0 can match at the start alone, which makes this a test for a
            // prefix.
            EXPECT_EQ(comment.rfind(c.description, 0), 0u) << comment;
            EXPECT_NE(comment.find(unitInfo(c.unit).word), std::string::npos) << comment;

            // Stays empty for a control with neither levels nor clicks, and then the port must
            // declare no property at all.
            std::set<std::string> properties;
            if (c.levels != nullptr) properties = types({"integer", "enumeration"});
            if (c.changeClicks) {
                properties.insert(Artifacts);
                properties.insert(NotAutomatic);
            }
            EXPECT_EQ(g.objectSet(port, iri(Lv2 + "portProperty")), properties);

            std::map<std::string, std::string> points;  // value -> label
            for (const std::string& point : g.objects(port, iri(Lv2 + "scalePoint")))
                points[g.object(point, iri(Rdf + "value"))] = g.object(point, iri(Rdfs + "label"));
            std::map<std::string, std::string> levels;
            // Without levels the loop does not run, so the port must have no scale points. Labels
            // count from the minimum: were it 1, the label of 1 would be levels[0]. Values are
            // compared as text, so "2.0" in the Turtle would not match "2".
            for (int v = int(c.minimum); c.levels != nullptr && v <= int(c.maximum); ++v)
                levels[std::to_string(v)] = c.levels[v - int(c.minimum)];
            EXPECT_EQ(points, levels);
        }
    }
}

// Each control's LV2 unit is the one LV2's own vocabulary spells as the
// table does ("dB", "s", "%"): hosts print that symbol beside the value.
TEST(PortDescription, Lv2UnitsSpellTheTablesUnits) {
    // A second graph, of LV2's unit vocabulary; the unit's IRI found in the bundle is looked up as
    // a subject in it.
    const Graph units(QUILLOX_LV2_UNITS_TTL);
    const Lv2Plugin& plugin = lv2Plugins[0];
    const std::map<long, std::string> ports = portsByIndex(bundle(), plugin);
    for (int k = 0; k < ControlCount; ++k) {
        const ControlInfo c = controlInfo(k);
        SCOPED_TRACE(c.symbol);
        // The whole list rather than object(), which returns "" both for no unit and for several.
        const std::vector<std::string> unit = bundle().objects(ports.at(2 * plugin.channels + k), iri(Units + "unit"));
        // A control whose table unit has an empty symbol must declare no unit in the Turtle
        // either.
        if (*unitInfo(c.unit).symbol == '\0') {
            EXPECT_TRUE(unit.empty());
            continue;
        }
        // Fatal, since unit[0] is read next.
        ASSERT_EQ(unit.size(), 1u);
        EXPECT_EQ(units.object(unit[0], iri(Units + "symbol")), unitInfo(c.unit).symbol) << unit[0];
    }
}

}  // namespace
