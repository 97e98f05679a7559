// docs/pipewire/quillox-reverb.conf read as PipeWire reads it (SPA JSON:
// keys with '=' or ':', optional commas, bare words, '#' comments, the
// outer braces left out) and checked against the plug-ins themselves: the
// filter-chain module, our stereo plug-in's URI, its port symbols and every
// control within its port's range.
#include "loaded_plugin.h"
#include "reverb/parameters.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// One node of the parsed tree. `kind` tells which members hold data: `text` for a scalar, `keys`
// with `values` for an object, `items` for an array. The others stay empty.
struct Value {
    enum Kind { Object, Array, Scalar } kind = Scalar;
    std::string text;               // a scalar's characters, quotes removed
    std::vector<std::string> keys;  // an object's members: keys[k] names values[k]
    std::vector<Value> values;
    std::vector<Value> items;  // an array's

    // Linear search, so the first of two equal keys wins. A scalar or an array has no keys and
    // throws too, which fails the test with the missing name instead of reading out of bounds.
    const Value& operator[](const std::string& key) const {
        for (std::size_t k = 0; k < keys.size(); ++k)
            if (keys[k] == key) return values[k];
        throw std::runtime_error("no member " + key);
    }
};

// Recursive descent over one string. The methods share the cursor `at_`, and each leaves it just
// past what it consumed, so a Reader serves for one document.
class Reader {
public:
    explicit Reader(std::string text) : s_(std::move(text)) {}

    Value document() {
        skip();
        if (at_ < s_.size() && s_[at_] == '{') return value();
        // No closing character: the members run to the end of the text.
        return members('\0');
    }

private:
    void skip() {
        while (at_ < s_.size()) {
            const char c = s_[at_];
            if (c == '#') {
                while (at_ < s_.size() && s_[at_] != '\n') ++at_;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',') {
                ++at_;
            } else {
                return;
            }
        }
    }
    [[noreturn]] void error(const std::string& what) const {
        throw std::runtime_error(what + " at offset " + std::to_string(at_));
    }
    // The caller must make sure that `at_` is inside the text, as the first character is read
    // unchecked.
    std::string scalar() {
        std::string text;
        if (s_[at_] == '"') {
            for (++at_; at_ < s_.size() && s_[at_] != '"'; ++at_) {
                // The backslash is dropped and the next character kept as it is: \" gives a quote,
                // but \n gives the letter n.
                if (s_[at_] == '\\' && at_ + 1 < s_.size()) ++at_;
                text += s_[at_];
            }
            if (at_++ >= s_.size()) error("unterminated string");
            return text;
        }
        // A colon ends a bare word, so a text such as urn:a:b has to be quoted to stay in one
        // piece.
        while (at_ < s_.size() && std::string(" \t\r\n,{}[]=:\"#").find(s_[at_]) == std::string::npos)
            text += s_[at_++];
        // Throwing here also keeps the array loop finite: on a stray '}' the cursor would never
        // move. A quoted empty string has already returned above.
        if (text.empty()) error("value expected");
        return text;
    }
    Value members(char close) {
        Value object;
        object.kind = Value::Object;
        for (skip(); at_ < s_.size() && s_[at_] != close; skip()) {
            std::string key = scalar();
            skip();
            if (at_ >= s_.size() || (s_[at_] != '=' && s_[at_] != ':')) error("'=' expected after " + key);
            ++at_;
            object.keys.push_back(std::move(key));
            object.values.push_back(value());
        }
        // Steps over the closing brace. At the top level there is none to step over.
        if (close != '\0' && at_++ >= s_.size()) error("unterminated object");
        return object;
    }
    Value value() {
        skip();
        if (at_ >= s_.size()) error("value expected");
        if (s_[at_] == '{') {
            ++at_;
            return members('}');
        }
        Value v;
        if (s_[at_] == '[') {
            v.kind = Value::Array;
            for (++at_, skip(); at_ < s_.size() && s_[at_] != ']'; skip()) v.items.push_back(value());
            if (at_++ >= s_.size()) error("unterminated array");
            return v;
        }
        v.text = scalar();
        return v;
    }

    std::string s_;
    std::size_t at_ = 0;
};

// A file that can't be opened reads as empty text and gives an object without members, so the
// first lookup throws.
Value readConfig() {
    std::ifstream file(QUILLOX_PIPEWIRE_CONFIG);
    std::stringstream text;
    text << file.rdbuf();
    return Reader(text.str()).document();
}

// The reader itself, on the forms PipeWire's files use.
TEST(PipeWireConfig, ReaderTakesSpaJson) {
    // The array has a comma after x and none after "y", and must still give three items.
    const Value v = Reader("# comment\na = 1\nb: { \"c d\" = [ x, \"y\" 2 ] }\ne = {}").document();
    EXPECT_EQ(v["a"].text, "1");
    ASSERT_EQ(v["b"]["c d"].items.size(), 3u);
    EXPECT_EQ(v["b"]["c d"].items[1].text, "y");
    EXPECT_EQ(v["e"].kind, Value::Object);
    // The first text ends inside an object, the second has no '=' or ':' after its key.
    EXPECT_THROW(Reader("a = { b = 1").document(), std::runtime_error);
    EXPECT_THROW(Reader("a 1").document(), std::runtime_error);
}

TEST(PipeWireConfig, FilterChainRunsOurStereoPlugin) {
    // Holds the whole tree: the references below point into it.
    const Value config = readConfig();
    const Value& modules = config["context.modules"];
    ASSERT_EQ(modules.items.size(), 1u);
    EXPECT_EQ(modules.items[0]["name"].text, "libpipewire-module-filter-chain");
    const Value& args = modules.items[0]["args"];
    EXPECT_EQ(args["audio.channels"].text, "2");
    EXPECT_EQ(args["capture.props"]["media.class"].text, "Audio/Sink");

    const Value& graph = args["filter.graph"];
    ASSERT_EQ(graph["nodes"].items.size(), 1u);
    const Value& node = graph["nodes"].items[0];
    EXPECT_EQ(node["type"].text, "lv2");
    EXPECT_EQ(node["plugin"].text, lv2Descriptor(0)->URI);

    // Ports by symbol, as filter-chain names LV2 ports.
    const std::string name = node["name"].text;
    // Left comes before right, so swapped channels fail: a node named rev needs rev:in_l, then
    // rev:in_r.
    const std::vector<std::string> inputs = {name + ":in_l", name + ":in_r"};
    const std::vector<std::string> outputs = {name + ":out_l", name + ":out_r"};
    ASSERT_EQ(graph["inputs"].items.size(), 2u);
    ASSERT_EQ(graph["outputs"].items.size(), 2u);
    for (std::size_t c = 0; c < 2; ++c) {
        EXPECT_EQ(graph["inputs"].items[c].text, inputs[c]);
        EXPECT_EQ(graph["outputs"].items[c].text, outputs[c]);
    }

    const Value& controls = node["control"];
    for (std::size_t k = 0; k < controls.keys.size(); ++k) {
        const std::string& symbol = controls.keys[k];
        SCOPED_TRACE(symbol);
        // Throws when the text doesn't start with a number.
        const double v = std::stod(controls.values[k].text);
        bool known = false;
        for (const ParameterInfo& p : parameterTable) {
            if (symbol != p.symbol) continue;
            known = true;
            // The table's limits are converted to the port's unit before comparing; Amount, for
            // one, runs from -60 to 0 dB. Both ends are allowed.
            EXPECT_GE(v, unitValue(p.id, p.minimum));
            EXPECT_LE(v, unitValue(p.id, p.maximum));
        }
        // The dry level is set apart from the engine's parameters, so its range in percent is
        // written out here.
        if (symbol == "dry") {
            known = true;
            EXPECT_GE(v, 0.0);
            EXPECT_LE(v, 100.0);
        }
        // Without this a misspelt symbol would match no row and pass with its value unchecked.
        EXPECT_TRUE(known) << "not a control port of the plug-in";
    }
}

}  // namespace
