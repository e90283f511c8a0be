/*
 * Checks that the image output gives each client connection the whole newest JPEG it was sent and
 * then closes that connection. SetUp creates the output through the thread manager on a free port,
 * and each test connects with StreamClient, which reads until the server closes.
 */
#include "application/outputs/image_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <thread>
#include <vector>

#include <boost/system/system_error.hpp>

#include "application/runtime/thread_manager.h"
#include "support/ports.h"
#include "support/stream_client.h"

namespace {

// Encodes a 64 by 48 three-channel image filled with one colour, so frames of different colours
// give different bytes.
std::string EncodeJpeg(const cv::Scalar& colour)
{
    std::vector<unsigned char> bytes;
    cv::imencode(".jpg", cv::Mat(48, 64, CV_8UC3, colour), bytes);
    return std::string(bytes.begin(), bytes.end());
}

class ImageOutputTest : public ::testing::Test {
protected:
    // The output listens from its construction: a port taken meanwhile is a reason to take another.
    void SetUp() override
    {
        const auto port = testing_support::StartOnFreePorts(1, [this](int first) {
            try {
                m_output = m_manager.CreateThread<ImageOutput>(static_cast<unsigned short>(first), "image");
            } catch (const boost::system::system_error& error) {
                // Only an in-use error for this very port reports kPortInUse; any other error is
                // rethrown and fails SetUp.
                if (!testing_support::SaysPortInUse(error.what(), first, 1))
                    throw;
                return testing_support::PortStart::kPortInUse;
            }
            return testing_support::PortStart::kServing;
        });
        ASSERT_TRUE(port);
        m_port = static_cast<unsigned short>(*port);
    }

    ThreadManager m_manager;
    unsigned short m_port = 0;
    std::shared_ptr<ImageOutput> m_output;
};

TEST_F(ImageOutputTest, EachClientReceivesTheWholeNewestJpegAndThenEndOfFile)
{
    const std::string first = EncodeJpeg(cv::Scalar(0, 0, 255));
    const std::string second = EncodeJpeg(cv::Scalar(255, 0, 0));
    m_output->SendFrame(MakeBuffer(first));
    // Two clients in a row get the same frame, so serving a client does not use up the stored
    // image.
    for (const std::string& expected : {first, first}) {
        StreamClient client(m_port);
        const auto received = client.Read();
        EXPECT_EQ(received.bytes, expected);
        EXPECT_TRUE(received.closed_by_server);
    }

    m_output->SendFrame(MakeBuffer(second));
    // A newer frame replaces the old one for every client that connects after it.
    EXPECT_EQ(StreamClient(m_port).Read().bytes, second);
}

TEST_F(ImageOutputTest, ClientsThatComeBeforeTheFirstImageReceiveIt)
{
    // Both clients connect before any frame exists, so the output must hold their connections open
    // until the first image arrives.
    StreamClient early(m_port);
    StreamClient later(m_port);
    // Give the service time to accept both; each then waits for an image.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string jpeg = EncodeJpeg(cv::Scalar(0, 255, 0));
    m_output->SendFrame(MakeBuffer(jpeg));

    for (StreamClient* client : {&early, &later}) {
        const auto received = client->Read();
        EXPECT_EQ(received.bytes, jpeg);
        EXPECT_TRUE(received.closed_by_server);
    }
}

}  // namespace
