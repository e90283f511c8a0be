/*
 * Tests ParamsLib::load_parameters, which fills the parameters of a block tree from a
 * '?'-separated list of ini files through an ini bridge. A parameter's key is its block's section
 * name joined to its own name, as in MonoPeopleCounter--Tracker_radius. Trees come from
 * param_test::MakeTree or from KindsBlock. Each test loads, then checks values, thrown messages,
 * lines captured by RecordingLog, and each parameter's ParameterState. The states show how far a
 * load got: a value read from a file gives kDeserialized, and a value the files lack stays
 * kDefaultLoaded. Parameters after an error that stopped the load remain kDeclared.
 */
#include "CommonUtilities/ParameterAccess/load_parameters.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "CommonUtilities/ParameterAccess/param_test_blocks.h"
#include "CommonUtilities/ParameterAccess/temp_ini_dir.h"

namespace {

using param_test::MakeTree;
using ParamsLib::ParameterState;

class LoadParametersTest : public ::testing::Test {
protected:
    // Each test gets its own directory and log, so files and log lines do not carry over between
    // tests.
    TempIniDir dir;
    std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
};

// A UTF-8 byte-order mark at the start of the file (some editors write one) changes nothing.
TEST_F(LoadParametersTest, ReadsEachParameterUnderItsBlocksSection)
{
    const std::string text =
        "[main]\nangle=0.25\n[max]\nvalid=30\n"
        "[MonoPeopleCounter]\ngauss_type=kGaussFixed\n"
        "[MonoPeopleCounter--Tracker]\nradius=42\nenabled=1\n";
    // The same text is loaded with and without a leading byte-order mark and must give identical
    // results.
    for (const std::string mark : {"", "\xEF\xBB\xBF"}) {
        SCOPED_TRACE(mark.empty() ? "plain" : "byte-order mark");
        const std::string ini = dir.Write(mark.empty() ? "algo.ini" : "marked.ini", mark + text);
        // A fresh tree each round keeps the first round's values from hiding a failure in the
        // second.
        auto root = MakeTree();
        ParamsLib::load_parameters(ini.c_str(), 0, root.get(), log);

        EXPECT_EQ(root->angle(), 0.25);
        EXPECT_EQ(root->angle.GetState(), ParameterState::kDeserialized);
        EXPECT_EQ(root->max_valid(), 30);
        EXPECT_EQ(root->counter->gauss(), kGaussFixed);
        EXPECT_EQ(root->counter->tracker.radius(), 42);
        EXPECT_EQ(root->counter->tracker.radius.GetState(), ParameterState::kDeserialized);
        EXPECT_TRUE(root->counter->tracker.enabled());
        // The file's "1" is shown back as "true".
        EXPECT_EQ(root->counter->tracker.enabled.GetCurrentValueText("test"), "true");
        EXPECT_FLOAT_EQ(root->counter->tracker.rate(), 0.5f);
        // rate is absent from the file, so it keeps its default 0.5 and reports kDefaultLoaded.
        EXPECT_EQ(root->counter->tracker.rate.GetState(), ParameterState::kDefaultLoaded);
        EXPECT_TRUE(log->lines.empty());
    }
}

TEST_F(LoadParametersTest, LaterFileWinsAndBoolTextsConvert)
{
    const std::string a = dir.Write("a.ini", "[MonoPeopleCounter--Tracker]\nradius=5\nenabled=0\nrate=0.75\n");
    const std::string b = dir.Write("b.ini", "[MonoPeopleCounter--Tracker]\nradius=7\nenabled=true\n");
    auto root = MakeTree();
    ParamsLib::load_parameters((a + "?" + b).c_str(), 0, root.get(), log);
    // b comes later, so its radius 7 and enabled "true" win, while rate comes from a, which alone
    // sets it.
    EXPECT_EQ(root->counter->tracker.radius(), 7);
    EXPECT_TRUE(root->counter->tracker.enabled());
    EXPECT_FLOAT_EQ(root->counter->tracker.rate(), 0.75f);

    const std::string c = dir.Write("c.ini", "[MonoPeopleCounter--Tracker]\nenabled=0\n");
    auto other = MakeTree();
    ParamsLib::load_parameters(c.c_str(), 0, other.get(), log);
    EXPECT_FALSE(other->counter->tracker.enabled());
    // "0" gives false, and the state shows the value was read from the file rather than left at
    // its default.
    EXPECT_EQ(other->counter->tracker.enabled.GetState(), ParameterState::kDeserialized);
}

TEST_F(LoadParametersTest, BadFileListFailsWithItsCode)
{
    // The trailing separator makes the list invalid even though a.ini exists, so bridge creation
    // fails with -1.
    const std::string list = dir.PathOf("a.ini") + "?";
    dir.Write("a.ini", "[main]\nangle=1\n");
    auto root = MakeTree();
    const std::string expected = "Failed to create CIniDBBridge. ErrCode=-1 iniFile='" + list + "'; ID=0";
    try {
        ParamsLib::load_parameters(list.c_str(), 0, root.get(), log);
        FAIL() << "an empty list entry must fail";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), expected);
    }
    ASSERT_EQ(log->lines.size(), 1u);
    EXPECT_EQ(log->lines[0].level, kKivLogError);
    EXPECT_EQ(log->lines[0].text, expected);
    // kNotDeclared shows that no parameter was touched before the throw.
    EXPECT_EQ(root->angle.GetState(), ParameterState::kNotDeclared);
}

TEST_F(LoadParametersTest, UnparsableValueStopsTheLoadAndKeepsTheDefault)
{
    const std::string ini = dir.Write("algo.ini", "[MonoPeopleCounter--Tracker]\nradius=12abc\nrate=0.1\n");
    auto root = MakeTree();
    try {
        ParamsLib::load_parameters(ini.c_str(), 0, root.get(), log);
        FAIL() << "a broken value must stop the load";
    } catch (const std::runtime_error& e) {
        // The "||" marks where parsing stopped, after "12". The message then names the full
        // parameter.
        EXPECT_EQ(std::string(e.what()),
                  "Exception Deserialization failed.    Name = radius    Semantic type = int    error = "
                  "Deserialization failed.    parsed string with error position denoted by ||: '12||abc'\n"
                  "while deserialization parameter MonoPeopleCounter--Tracker_radius.");
    }
    auto& tracker = root->counter->tracker;
    EXPECT_EQ(tracker.radius.GetState(), ParameterState::kDefaultLoaded);
    // radius got its default 10 before its file value failed to parse, so the default stays.
    EXPECT_EQ(tracker.radius(), 10);
    // rate comes after radius, so the throw stops the load before rate gets even its default.
    EXPECT_EQ(tracker.rate.GetState(), ParameterState::kDeclared);

    const std::string bad_bool = dir.Write("bool.ini", "[MonoPeopleCounter--Tracker]\nenabled=2\n");
    auto other = MakeTree();
    // Only 0, 1 and boolean words convert, so "2" throws and enabled keeps false.
    EXPECT_THROW(ParamsLib::load_parameters(bad_bool.c_str(), 0, other.get(), log), std::runtime_error);
    EXPECT_FALSE(other->counter->tracker.enabled());
}

// A block with a parameter of every kind of value, in section [Kinds].
class KindsBlock : public BlockHighlevel::LightBlock<BlockEntities::IAlgoEntityBase> {
public:
    // One parameter per kind of value, each read from section [Kinds] once a test names the block.
    ParamsLib::StrValueParam<> folder;
    ParamsLib::IntValueParam<> count;
    ParamsLib::FltValueParam<> rate;
    ParamsLib::NumericParameter<double> angle;
    ParamsLib::BlnValueParam<> enabled;
    ParamsLib::EnumValueParam<GaussBlurType> gauss;
    ParamsLib::VectOfRelPolyLineParam lines;
    stereo::MatrixParam matrix;

    // Each parameter is registered under the key given here with a default text; gauss is keyed
    // gauss_type and takes its default as an enum value.
    void InitializeDefaultParameters() override
    {
        InitValueParameterStringDefault(folder, "", "", "folder", "a folder", "", "");
        InitValueParameterStringDefault(count, "", "", "count", "a count", "", "1");
        InitValueParameterStringDefault(rate, "", "", "rate", "a rate", "", "0.5");
        InitValueParameterStringDefault(angle, "", "", "angle", "an angle", "", "0");
        InitValueParameterStringDefault(enabled, "", "", "enabled", "a switch", "", "false");
        InitValueParameterDefault(gauss, "", "", "gauss_type", "a choice", "", kGaussBox2);
        InitValueParameterStringDefault(lines, "", "", "lines", "counting lines", "", "[]");
        InitValueParameterStringDefault(matrix, "", "", "matrix", "a matrix", "", "[[1]]");
    }
};

// A value is taken whole or refused: bytes that are not UTF-8 or a NUL byte, after a value that
// reads, stop the load with the parameter's name, its file and the bytes, and the parameter is not
// loaded. Before, such a text was taken as empty (and a wrong one as a value that does not read),
// and a NUL ended it (5 and a NUL were 5).
TEST_F(LoadParametersTest, ValueThatIsNotUtf8OrHoldsANulIsRefusedNamingItsFile)
{
    struct Row {
        const char* key;
        // Each value parses on its own, so a refusal can only come from the bytes appended to it.
        std::string value;  // reads on its own
    };
    const Row rows[] = {
        {"folder", "/some/q"},
        {"count", "5"},
        {"rate", "0.25"},
        {"angle", "1.5"},
        {"enabled", "true"},
        {"gauss_type", "kGaussFixed"},
        {"lines", "[[0, \"TwoDirections\", [[0.1,0.5],[0.9,0.5]]]]"},
        {"matrix", "[[1, 0], [0, 1]]"},
    };
    struct Bytes {
        std::string raw;
        std::string shown;
        const char* refusal;
    };
    // shown is how the refusal message escapes raw, and refusal is the phrase it uses.
    const Bytes kinds[] = {
        {"\xff\xfe/", "\\xff\\xfe/", "is not valid UTF-8"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80", "is not valid UTF-8"},           // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "is not valid UTF-8"},  // past U+10FFFF
        {"\xc3", "\\xc3", "is not valid UTF-8"},                             // cut short
        {std::string("\0xyz", 4), "\\x00xyz", "holds a NUL byte"},
    };
    // All 8 kinds of value are tried with each of the 5 byte patterns, giving 40 loads, each
    // rewriting kinds.ini.
    for (const Row& row : rows) {
        for (const Bytes& bytes : kinds) {
            SCOPED_TRACE(std::string(row.key) + " " + bytes.shown);
            const std::string ini =
                dir.Write("kinds.ini", "[Kinds]\n" + std::string(row.key) + "=" + row.value + bytes.raw + "\n");
            KindsBlock root;
            // Setting the name and then the contexts makes every key start with Kinds_.
            root.GetModifiableContext().SetName("Kinds");
            BlockEntities::TraverseSetContexts(&root);
            try {
                ParamsLib::load_parameters(ini.c_str(), 0, &root, log);
                ADD_FAILURE() << "the value was taken";
            } catch (const std::runtime_error& e) {
                // The message quotes the whole value, the readable part followed by the escaped
                // bytes.
                EXPECT_EQ(std::string(e.what()), "Value of 'Kinds_" + std::string(row.key) + "' in parameter file '" +
                                                     std::filesystem::canonical(ini).string() + "' " + bytes.refusal +
                                                     ": '" + row.value + bytes.shown + "'");
            }
            root.ForEachParameter([&row](ParamsLib::BaseParameter& parameter) {
                if (parameter.GetName() == row.key) {
                    // The refused parameter must not be marked as read, whatever state it is left
                    // in.
                    EXPECT_NE(parameter.GetState(), ParameterState::kDeserialized);
                }
            });
        }
    }

    // Text that is UTF-8 beyond ASCII is taken as written.
    const std::string ini =
        dir.Write("kinds.ini", "[Kinds]\nfolder=/data/vid\xc3\xa9os/\xe2\x82\xac\xf0\x9f\x98\x80\n");
    KindsBlock root;
    root.GetModifiableContext().SetName("Kinds");
    BlockEntities::TraverseSetContexts(&root);
    // Multi-byte UTF-8 of two, three and four bytes loads without error or log line.
    ParamsLib::load_parameters(ini.c_str(), 0, &root, log);
    EXPECT_EQ(root.folder(), "/data/vid\xc3\xa9os/\xe2\x82\xac\xf0\x9f\x98\x80");
    EXPECT_EQ(root.folder.GetState(), ParameterState::kDeserialized);
    EXPECT_TRUE(log->lines.empty());
}

TEST_F(LoadParametersTest, MalformedFileIsLoggedAndDefaultsStay)
{
    // The missing ']' makes the whole file fail to parse, so no value from it is applied and the
    // load does not throw.
    const std::string ini = dir.Write("algo.ini", "[MonoPeopleCounter--Tracker\nradius=3\n");
    auto root = MakeTree();
    ParamsLib::load_parameters(ini.c_str(), 0, root.get(), log);
    EXPECT_EQ(root->counter->tracker.radius(), 10);
    EXPECT_EQ(root->counter->tracker.radius.GetState(), ParameterState::kDefaultLoaded);
    // The file is parsed once per load, so its error is reported once, not once per parameter.
    ASSERT_EQ(log->lines.size(), 1u);
    EXPECT_EQ(log->lines[0].level, kKivLogError);
    EXPECT_NE(
        log->lines[0].text.find("CIniDBBridge error parsing ini file " + std::filesystem::canonical(ini).string()),
        std::string::npos)
        << log->lines[0].text;
}

TEST_F(LoadParametersTest, RequiredParameterLeftUnsetIsReported)
{
    const std::string ini = dir.Write("algo.ini", "[main]\nangle=1\n");
    auto root = MakeTree();
    root->ForEachParameter([](ParamsLib::BaseParameter&) {});
    root->counter->tracker.ForEachParameter([](ParamsLib::BaseParameter&) {});
    root->counter->tracker.radius.MarkValueRequired();
    // angle is required but set by the file, so it is not reported. radius is required and unset,
    // so it yields the one error under its block's context.
    root->angle.MarkValueRequired();

    ParamsLib::load_parameters(ini.c_str(), 0, root.get(), log);
    ASSERT_EQ(log->lines.size(), 1u);
    EXPECT_EQ(log->lines[0].level, kKivLogError);
    EXPECT_EQ(log->lines[0].context, "MonoPeopleCounter--Tracker");
    EXPECT_EQ(log->lines[0].text,
              "Parameter MonoPeopleCounter--Tracker_radius must not be default-initialized. Please set its value.");

    auto quiet = MakeTree();
    // A null log is accepted, and loading still fills values.
    EXPECT_NO_THROW(ParamsLib::load_parameters(ini.c_str(), 0, quiet.get(), nullptr));
    EXPECT_EQ(quiet->angle(), 1.0);
}

TEST_F(LoadParametersTest, SecondLoadKeepsValuesTheFilesNoLongerHold)
{
    const std::string first = dir.Write("first.ini", "[MonoPeopleCounter--Tracker]\nradius=33\n");
    const std::string second = dir.Write("second.ini", "[main]\nangle=2\n");
    auto root = MakeTree();
    ParamsLib::load_parameters(first.c_str(), 0, root.get(), log);
    // The second file lacks radius, yet it keeps 33: a load does not reset parameters to defaults.
    ParamsLib::load_parameters(second.c_str(), 0, root.get(), log);
    EXPECT_EQ(root->counter->tracker.radius(), 33);
    EXPECT_EQ(root->angle(), 2.0);
}

TEST_F(LoadParametersTest, TraversalVisitsBlocksBreadthFirstInDeclarationOrder)
{
    auto root = MakeTree();
    std::vector<std::string> names;
    ParamsLib::TraverseParameters(root.get(),
                                  [&](ParamsLib::BaseParameter& parameter, const BlockEntities::Context& context) {
                                      names.push_back(GetFullParameterName(parameter.GetName(), context));
                                  });
    // Root parameters come first, then MonoPeopleCounter's, then its Tracker's. The root's names
    // carry no section prefix, so max_valid is key valid in [max] and angle is looked up in
    // [main].
    EXPECT_EQ(names,
              (std::vector<std::string>{"angle", "max_valid", "MonoPeopleCounter_gauss_type", "MonoPeopleCounter_label",
                                        "MonoPeopleCounter--Tracker_radius", "MonoPeopleCounter--Tracker_rate",
                                        "MonoPeopleCounter--Tracker_enabled"}));
}

}  // namespace
