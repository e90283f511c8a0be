/*
 * Tests streaming::Bin, which builds a pipeline named "pi_" plus the bin's name from a
 * launch-style description and attaches further elements or bins at its one unlinked pad. It also
 * tests the bin's exception text and the filter that takes one GLib critical. The first element
 * added links straight to the tail; from the second on, a shared tee feeds one queue per branch,
 * and destroying the bin releases those tee pads. The helpers read children and pad peers through
 * the GStreamer C API, so the tests see the real graph rather than the wrappers.
 */
#include "application/streaming/bin.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glibmm/error.h>
#include <gstreamermm/elementfactory.h>

#include "application/streaming/streaming_test_support.h"

namespace {

using streaming_test::LogCapture;
using ::testing::ElementsAre;

Glib::RefPtr<Gst::Element> MakeElement(const std::string& factory, const std::string& name)
{
    return Gst::ElementFactory::create_element(factory, name);
}

// Direct children of the pipeline of one GObject type ("GstTee") or derived from it, oldest first.
std::vector<GstElement*> Children(const Glib::RefPtr<Gst::Pipeline>& pipeline, const std::string& type_name)
{
    // A type never registered gives 0 and nothing is kept, so asking for "GstTee" before any tee
    // exists returns an empty list instead of failing.
    const GType type = g_type_from_name(type_name.c_str());
    std::vector<GstElement*> children;
    for (GList* item = GST_BIN_CHILDREN(GST_BIN(pipeline->gobj())); item; item = item->next) {
        // g_type_is_a also matches subclasses of the named type.
        if (type != 0 && g_type_is_a(G_OBJECT_TYPE(item->data), type))
            children.insert(children.begin(), GST_ELEMENT(item->data));  // bins keep children newest first
    }
    return children;
}

std::vector<std::string> ChildNames(const Glib::RefPtr<Gst::Pipeline>& pipeline, const std::string& type_name)
{
    std::vector<std::string> names;
    for (GstElement* element : Children(pipeline, type_name)) names.push_back(GST_OBJECT_NAME(element));
    return names;
}

GstElement* OnlyChild(const Glib::RefPtr<Gst::Pipeline>& pipeline, const std::string& type_name)
{
    auto children = Children(pipeline, type_name);
    // Null for zero or several matches, so callers assert on it before use.
    return children.size() == 1 ? children.front() : nullptr;
}

std::vector<std::string> SrcPadNames(GstElement* element)
{
    std::vector<std::string> names;
    // Pads come in the element's own list order, which the tee tests expect to be creation order:
    // src_0, src_1, src_2.
    for (GList* item = element->srcpads; item; item = item->next) names.push_back(GST_OBJECT_NAME(item->data));
    return names;
}

std::string PeerParentName(const Glib::RefPtr<Gst::Element>& element, const std::string& pad_name)
{
    auto pad = element->get_static_pad(pad_name);
    // A missing pad and a pad without a peer both read as "unlinked".
    GstPad* peer = pad ? gst_pad_get_peer(pad->gobj()) : nullptr;
    if (!peer)
        return "unlinked";
    // gst_pad_get_peer and gst_pad_get_parent each return a new reference, hence the two unrefs
    // below.
    GstObject* parent = gst_pad_get_parent(peer);
    std::string name = parent ? GST_OBJECT_NAME(parent) : "none";
    if (parent)
        gst_object_unref(parent);
    gst_object_unref(peer);
    return name;
}

std::string ErrorOf(const std::function<void()>& action)
{
    try {
        // Only BinException is caught; any other exception escapes and fails the test.
        action();
    } catch (const streaming::BinException& error) {
        return error.what();
    }
    // A plain string lets EXPECT_EQ print the expected message beside "no error" when nothing is
    // thrown.
    return "no error";
}

class BinTest : public ::testing::Test {
protected:
    // GStreamer must be set up before any factory is used; a failed assert stops the test here.
    void SetUp() override { ASSERT_TRUE(streaming::InitGstreamer()); }
};

TEST(BinExceptionTest, NamesTheBin)
{
    streaming::BinException error("Unable to link pads", "video_capture");
    // what() joins the bin's name and the message as "Bin [<name>]: <message>".
    EXPECT_STREQ(error.what(), "Bin [video_capture]: Unable to link pads");
    EXPECT_EQ(error.GetBinName(), "video_capture");
}

// GLib's messages that reach a handler other than the filter, as "<domain> <level>: <message>".
std::vector<std::string>& GlibMessages()
{
    // A function-local static, because the C callback gets no user data to reach the list through;
    // each case clears it first.
    static std::vector<std::string> messages;
    return messages;
}

void RecordGlibMessage(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer)
{
    // Any level without the critical bit is written as a warning, and a null domain becomes an
    // empty string.
    GlibMessages().push_back(std::string(domain ? domain : "") +
                             ((level & G_LOG_LEVEL_CRITICAL) ? " critical: " : " warning: ") + message);
}

TEST(WrapperRegistrationCriticalsTest, TakesOnlyTheRegistrationCriticalAndReportsItInOneLine)
{
    using streaming::WrapperRegistrationCriticals;
    const std::string registration = WrapperRegistrationCriticals::kMessage;
    struct Case {
        const char* domain;
        GLogLevelFlags level;
        std::string message;
        bool taken;
    };
    // Only the exact message, at critical level, in the GLib-GObject domain is taken: a suffix, a
    // dropped first character, another level or another domain each passes through.
    const Case cases[] = {
        {"GLib-GObject", G_LOG_LEVEL_CRITICAL, registration, true},
        {"GLib-GObject", G_LOG_LEVEL_CRITICAL,
         "g_type_add_interface_static: assertion 'G_TYPE_IS_INSTANTIATABLE (interface_type)' failed", false},
        {"GLib-GObject", G_LOG_LEVEL_CRITICAL, "g_object_unref: assertion 'G_IS_OBJECT (object)' failed", false},
        {"GLib-GObject", G_LOG_LEVEL_CRITICAL, registration + " again", false},
        {"GLib-GObject", G_LOG_LEVEL_CRITICAL, registration.substr(1), false},
        {"GLib-GObject", G_LOG_LEVEL_WARNING, registration, false},
        {"GLib", G_LOG_LEVEL_CRITICAL, registration, false},
        {"GStreamer", G_LOG_LEVEL_CRITICAL, registration, false},
    };
    // Messages of other domains and levels go to the default handler, the others to the filter's.
    const GLogFunc default_handler = g_log_set_default_handler(RecordGlibMessage, nullptr);
    LogCapture log;
    {
        // The filter lasts as long as this object; GLib-GObject messages it does not take go to
        // the handler given here.
        WrapperRegistrationCriticals criticals(RecordGlibMessage);
        int taken = 0;
        for (const Case& c : cases) {
            GlibMessages().clear();
            g_log(c.domain, c.level, "%s", c.message.c_str());
            // A running count: after the eight cases only the first is taken, so taken is 1.
            taken += c.taken;
            EXPECT_EQ(GlibMessages().size(), c.taken ? 0u : 1u) << c.domain << ": " << c.message;
            EXPECT_EQ(criticals.Count(), taken) << c.domain << ": " << c.message;
        }
        for (int i = 0; i < 4; ++i) g_log("GLib-GObject", G_LOG_LEVEL_CRITICAL, "%s", registration.c_str());
        // 1 from the cases plus the 4 repeats gives 5.
        EXPECT_EQ(criticals.Count(), 5);
        LogSource main = Logger::GetLogSource("main");
        criticals.Report(main);

        WrapperRegistrationCriticals none;
        // A filter that took nothing reports nothing; the log check below expects exactly one
        // line.
        none.Report(main);
    }
    // Gone with the filter.
    GlibMessages().clear();
    // With the filter destroyed, the registration critical reaches the default handler again.
    g_log("GLib-GObject", G_LOG_LEVEL_CRITICAL, "%s", registration.c_str());
    EXPECT_THAT(GlibMessages(), ElementsAre("GLib-GObject critical: " + registration));
    // Restores the previous handler so later tests do not record into GlibMessages.
    g_log_set_default_handler(default_handler, nullptr);
    EXPECT_THAT(log.Lines(),
                ElementsAre("[main] gstreamermm could not register its wrappers of the GStreamer elements whose "
                            "plugins are not installed (on Debian: ximagesink and xvimagesink, package "
                            "gstreamer1.0-x), which the service does not use: GLib-GObject reported \"" +
                            registration + "\" 5 times"));
}

TEST_F(BinTest, PipelinesFromTextAreNamedAfterTheBin)
{
    // An empty description still gives a pipeline, holding one auto-named identity as its tail.
    streaming::Bin empty("empty", "");
    auto pipeline = empty.GetPipeline();
    EXPECT_EQ(pipeline->get_name(), "pi_empty");
    EXPECT_THAT(ChildNames(pipeline, "GstIdentity").size(), 1u);
    empty.AddElement(MakeElement("fakesink", "out"));
    // Auto-names are "identity" plus a counter, so only the first 8 characters are compared.
    EXPECT_EQ(PeerParentName(pipeline->get_element("out"), "sink").substr(0, 8), "identity");

    streaming::Bin single("single", "identity name=one");
    EXPECT_TRUE(GST_IS_PIPELINE(single.GetPipeline()->gobj()));
    EXPECT_EQ(single.GetPipeline()->get_name(), "pi_single");
    EXPECT_TRUE(single.GetPipeline()->get_element("one"));

    streaming::Bin chain("chain", "videotestsrc name=src ! identity name=tail");
    EXPECT_EQ(chain.GetPipeline()->get_name(), "pi_chain");
}

TEST_F(BinTest, UnparsableDescriptionRaisesTheParserError)
{
    LogCapture log;
    // The parser's Glib::Error propagates out of the constructor after exactly one log line.
    EXPECT_THROW(streaming::Bin("broken", "videotestsrc ! ! fakesink"), Glib::Error);
    const auto lines = log.Lines();
    const auto errors = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("[broken] Error parsing pipeline: ", 0) == 0;
    });
    EXPECT_EQ(errors, 1);
}

TEST_F(BinTest, TailMustBeUnambiguous)
{
    // Two sources leave two unlinked src pads, so there is no single tail to attach to.
    streaming::Bin two("two", "videotestsrc name=a videotestsrc name=b");
    EXPECT_EQ(ErrorOf([&] { two.AddElement(MakeElement("fakesink", "out")); }),
              "Bin [two]: More than one src unlinked pads found!");

    streaming::Bin closed("closed", "videotestsrc ! fakesink");
    EXPECT_EQ(ErrorOf([&] { closed.AddElement(MakeElement("fakesink", "out")); }),
              "Bin [closed]: No element with unlinked src pad found!");
}

TEST_F(BinTest, SecondElementInsertsATeeWithAQueuePerBranch)
{
    streaming::Bin bin("cap", "videotestsrc ! identity name=tail");
    auto pipeline = bin.GetPipeline();

    bin.AddElement(MakeElement("fakesink", "a"));
    EXPECT_TRUE(ChildNames(pipeline, "GstTee").empty());
    EXPECT_TRUE(ChildNames(pipeline, "GstQueue").empty());
    // With one consumer, no tee or queue is made: the sink links directly to the tail.
    EXPECT_EQ(PeerParentName(pipeline->get_element("a"), "sink"), "tail");

    // The second sink moves the first behind a new tee; each branch gets a queue named "qu_" plus
    // the sink's name.
    bin.AddElement(MakeElement("fakesink", "b"));
    ASSERT_EQ(ChildNames(pipeline, "GstTee").size(), 1u);
    EXPECT_THAT(ChildNames(pipeline, "GstQueue"), ElementsAre("qu_a", "qu_b"));
    GstElement* tee = OnlyChild(pipeline, "GstTee");
    EXPECT_THAT(SrcPadNames(tee), ElementsAre("src_0", "src_1"));
    EXPECT_EQ(PeerParentName(pipeline->get_element("tail"), "src"), GST_OBJECT_NAME(tee));
    EXPECT_EQ(PeerParentName(pipeline->get_element("a"), "sink"), "qu_a");
    EXPECT_EQ(PeerParentName(pipeline->get_element("qu_a"), "sink"), GST_OBJECT_NAME(tee));

    // A third sink reuses the same tee, adding one request pad and one queue.
    bin.AddElement(MakeElement("fakesink", "c"));
    EXPECT_EQ(ChildNames(pipeline, "GstTee").size(), 1u);
    EXPECT_THAT(ChildNames(pipeline, "GstQueue"), ElementsAre("qu_a", "qu_b", "qu_c"));
    EXPECT_THAT(SrcPadNames(tee), ElementsAre("src_0", "src_1", "src_2"));
}

TEST_F(BinTest, DestroyingTheBinReleasesAndFreesEveryRequestPad)
{
    auto bin = std::make_unique<streaming::Bin>("cap", "videotestsrc ! identity name=tail");
    bin->AddElement(MakeElement("fakesink", "a"));
    bin->AddElement(MakeElement("fakesink", "b"));
    GstElement* tee = OnlyChild(bin->GetPipeline(), "GstTee");
    ASSERT_NE(tee, nullptr);
    // The extra reference keeps the tee alive after the bin is destroyed, so its pad count can
    // still be read.
    gst_object_ref(tee);

    int freed = 0;
    // Weak references count the request pads that are finalised, not just released; two sinks gave
    // two pads.
    for (GList* item = tee->srcpads; item; item = item->next)
        g_object_weak_ref(
            G_OBJECT(item->data), [](gpointer count, GObject*) { ++*static_cast<int*>(count); }, &freed);
    bin.reset();

    EXPECT_EQ(tee->numsrcpads, 0);
    EXPECT_EQ(freed, 2);
    gst_object_unref(tee);
}

TEST_F(BinTest, AttachedBinGetsAGhostSinkPadOnItsFreeSinkPad)
{
    streaming::Bin parent("parent", "videotestsrc ! identity name=tail");
    // The child is shared because the parent keeps hold of it after AddBin.
    auto child = std::make_shared<streaming::Bin>("child", "videoconvert name=convert ! fakesink");
    parent.AddBin(child);

    auto child_pipeline = child->GetPipeline();
    auto ghost = child_pipeline->get_static_pad("sink");
    ASSERT_TRUE(ghost);
    EXPECT_TRUE(ghost->is_linked());
    // The ghost pad targets the sink pad of the child's first element, whose parent is "convert";
    // the target comes back with a reference that is dropped below.
    GstPad* target = gst_ghost_pad_get_target(GST_GHOST_PAD(ghost->gobj()));
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(std::string(GST_OBJECT_NAME(GST_OBJECT_PARENT(target))), "convert");
    gst_object_unref(target);
    // Attaching also makes the child's pipeline a child of the parent's.
    EXPECT_NE(GST_OBJECT_PARENT(child_pipeline->gobj()), nullptr);

    auto closed = std::make_shared<streaming::Bin>("closed", "videotestsrc ! fakesink");
    streaming::Bin other("other", "videotestsrc ! identity name=tail");
    // A child whose sink pads are all linked cannot be attached, and the error names the parent
    // bin.
    EXPECT_EQ(ErrorOf([&] { other.AddBin(closed); }), "Bin [other]: No unlinked sink pad(s) found!");
}

}  // namespace
