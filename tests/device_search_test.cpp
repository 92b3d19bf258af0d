/*
 * Runs CHidDevice's search against simulated frames and checks which collection Open takes, what
 * it leaves open and what it remembers of nodes it was refused. Open only returns its result: the
 * caller stores it in m_bOpen, and feature calls do nothing until that is set, so tests that need
 * them store it first. Results are judged from the frame's side as well, by the transport's count
 * of open handles and its log of feature reports. The transports run on a manual clock, which
 * moves only through AdvanceMs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/HidDevice.h"
#include "simulator/SimulatedFrame.h"

namespace {

using Kind = SimCollectionKind;

SimFrameConfig Frame(uint16_t vendorId, std::vector<Kind> collections) {
    SimFrameConfig c;
    c.vendorId = vendorId;
    c.collections = std::move(collections);
    return c;
}

// The frame a feature report reached, or -1.
int FrameReached(CSimulatedTransport& transport, CHidDevice& device) {
    uint8_t request[8] = {0x10, 0x9F, 0, 0, 0, 0, 0, 0};
    // Cleared first, so that the front entry can only come from the request below. SetFeature's
    // result is not looked at: a closed device sends nothing, the log stays empty and -1 is
    // returned.
    transport.ClearFeatureLog();
    device.SetFeature(request, sizeof request);
    const auto log = transport.FeatureLog();
    return log.empty() ? -1 : log.front().frame;
}

// One search: the frames present, in index order, and what Open must make of them. The return
// value of Open cannot tell two frames apart, so frameReached checks the choice separately.
struct SearchCase {
    const char* name;
    std::vector<SimFrameConfig> frames;
    int found;         // result of Open
    int frameReached;  // frame whose vendor collection was taken, -1 for none
};

class SearchTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchTest, TakesTheFirstVendorCollectionOfAnAcceptedVendorAndKeepsNothingElseOpen) {
    const SearchCase& c = GetParam();
    CSimulatedTransport transport(c.frames, true);
    CHidDevice device(transport);
    const int found = device.Open();
    EXPECT_EQ(found, c.found);
    // Only the taken vendor collection stays open: every other candidate was closed (or never opened).
    EXPECT_EQ(transport.OpenHandles(), c.found ? 1 : 0);
    // Feature calls are gated on this flag. Without storing the result here, FrameReached would
    // give -1 even for a frame that was found.
    device.m_bOpen = found;
    EXPECT_EQ(FrameReached(transport, device), c.frameReached);
}

// In FirstWithoutVendorCollection, frame 0 has an accepted vendor id but only touch and mouse
// collections, so the search goes on and takes frame 1: found is 1 and frameReached is 1. The case
// names become part of the test names, where googletest allows no spaces and no duplicates.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchTest,
    ::testing::Values(
        SearchCase{"TouchAndMouseOnly", {Frame(0x1FF7, {Kind::Touch, Kind::Mouse})}, 0, -1},
        SearchCase{"VendorLast", {Frame(0x1FF7, {Kind::Touch, Kind::Mouse, Kind::Vendor})}, 1, 0},
        SearchCase{"VendorFirst", {Frame(0x1FF7, {Kind::Vendor, Kind::Touch, Kind::Mouse})}, 1, 0},
        SearchCase{"VendorBetween", {Frame(0x1FF7, {Kind::Mouse, Kind::Vendor, Kind::Touch})}, 1, 0},
        SearchCase{"TwoFramesFirstWins",
                   {Frame(0x1400, {Kind::Touch, Kind::Vendor}), Frame(0x29DB, {Kind::Vendor})},
                   1,
                   0},
        SearchCase{"FirstWithoutVendorCollection",
                   {Frame(0x1400, {Kind::Touch, Kind::Mouse}), Frame(0x29DB, {Kind::Vendor})},
                   1,
                   1},
        SearchCase{"VendorOutsideTheList", {Frame(0x1403, {Kind::Touch, Kind::Mouse, Kind::Vendor})}, 0, -1},
        SearchCase{"OutsideTheListBeforeAFrame",
                   {Frame(0x1403, {Kind::Vendor}), Frame(0x4623, {Kind::Touch, Kind::Vendor})},
                   1,
                   1},
        SearchCase{"NoDevices", {}, 0, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// A frame whose node the user may not open is no frame to the search, but the search keeps its node so the
// permission problem can be told instead of a missing frame.
TEST(Search, ANodeRefusedForLackOfPermissionIsKeptForTheMessage) {
    SimFrameConfig denied = Frame(0x1FF7, {Kind::Touch, Kind::Vendor});
    denied.openDenied = true;
    SimFrameConfig foreignDenied = Frame(0x1403, {Kind::Vendor});
    foreignDenied.openDenied = true;
    struct Case {
        const char* name;
        std::vector<SimFrameConfig> frames;
        int found;
        std::string deniedPath;
    };
    // The path is kept only when the search ends with nothing found, and only for an accepted
    // vendor. With {foreignDenied, denied, denied} the frame at index 0 does not count, so the
    // first refused one is index 1 and PathOf(1) is expected.
    const Case cases[] = {
        {"refused", {denied}, 0, CSimulatedTransport::PathOf(0)},
        {"refused, then a frame that opens", {denied, Frame(0x4623, {Kind::Vendor})}, 1, ""},
        {"a frame, then a refused one", {Frame(0x4623, {Kind::Vendor}), denied}, 1, ""},
        {"a refused device of another vendor", {foreignDenied}, 0, ""},
        {"the first of two refused frames",
         {foreignDenied, denied, denied},
         0,
         CSimulatedTransport::PathOf(1)},
        {"no frame", {}, 0, ""},
    };
    for (const Case& c : cases) {
        CSimulatedTransport transport(c.frames, true);
        CHidDevice device(transport);
        EXPECT_EQ(device.Open(), c.found) << c.name;
        EXPECT_EQ(device.AccessDeniedPath(), c.deniedPath) << c.name;
        // Open's result doubles as the handle count here: one handle after a hit, none after a
        // miss, refused or not.
        EXPECT_EQ(transport.OpenHandles(), c.found) << c.name;
    }
}

TEST(Search, TheRefusedNodeIsForgottenByTheNextSearchThatMeetsNoRefusal) {
    SimFrameConfig denied = Frame(0x1FF7, {Kind::Vendor});
    denied.openDenied = true;
    CSimulatedTransport transport({denied}, true);
    CHidDevice device(transport);
    EXPECT_EQ(device.Open(), 0);
    EXPECT_EQ(device.AccessDeniedPath(), CSimulatedTransport::PathOf(0));
    // The same device object searches again, so a path left over from the first search would show
    // up below if Open did not reset it.
    transport.Unplug(0);
    EXPECT_EQ(device.Open(), 0);
    EXPECT_EQ(device.AccessDeniedPath(), "") << "an unplugged frame is missing, not refused";
}

TEST(Search, EveryListedVendorIdIsAcceptedAndItsNeighboursAreNot) {
    for (uint16_t id : {0x13FF, 0x1400, 0x1401, 0x1402, 0x1FF7, 0x29DB, 0x4623}) {
        CSimulatedTransport transport({Frame(id, {Kind::Vendor})}, true);
        CHidDevice device(transport);
        EXPECT_EQ(device.Open(), 1) << std::hex << id;
    }
    // The accepted ids are a run from 0x13FF to 0x1402 and three single values. 0x13FE and 0x1403
    // lie just outside the run; the others, apart from zero, sit directly beside a single id.
    for (uint16_t id : {0x13FE, 0x1403, 0x1FF6, 0x1FF8, 0x29DA, 0x4622, 0x4624, 0x0000}) {
        CSimulatedTransport transport({Frame(id, {Kind::Vendor})}, true);
        CHidDevice device(transport);
        EXPECT_EQ(device.Open(), 0) << std::hex << id;
        EXPECT_EQ(transport.OpenHandles(), 0);
    }
}

TEST(Search, FeatureCallsOnAClosedFrameTouchNeitherTheDeviceNorTheBuffer) {
    CSimulatedTransport transport({Frame(0x1FF7, {Kind::Vendor})}, true);
    CHidDevice device(transport);
    uint8_t buffer[8] = {0xAB, 1, 2, 3, 4, 5, 6, 7};
    // Never searched.
    EXPECT_EQ(device.GetFeature(buffer, sizeof buffer), 0);
    EXPECT_EQ(device.SetFeature(buffer, sizeof buffer), 0);
    // Found, but the caller has not stored the result (or a later search failed).
    ASSERT_EQ(device.Open(), 1);
    EXPECT_EQ(device.GetFeature(buffer, sizeof buffer), 0);
    // GetFeature puts the report id into the first byte when it does run, so an intact 0xAB shows
    // that it returned before touching the buffer.
    EXPECT_EQ(buffer[0], 0xAB);
    EXPECT_TRUE(transport.FeatureLog().empty());
    // Open and then closed by its owner.
    device.m_bOpen = 1;
    device.Close();
    EXPECT_EQ(device.m_bOpen.load(), 0);
    EXPECT_EQ(transport.OpenHandles(), 0);
    EXPECT_EQ(device.GetFeature(buffer, sizeof buffer), 0);
    EXPECT_EQ(buffer[0], 0xAB);
    EXPECT_TRUE(transport.FeatureLog().empty());
    uint8_t readBuffer[64] = {};
    EXPECT_EQ(device.Read(readBuffer), 0);  // no handle
}

TEST(Search, GetFeatureWritesTheReportIdFirst) {
    CSimulatedTransport transport({Frame(0x1FF7, {Kind::Vendor})}, true);
    CHidDevice device(transport);
    device.m_bOpen = device.Open();
    uint8_t buffer[8] = {0xAB, 0, 0, 0, 0, 0, 0, 0};
    // The result is ignored because a refused request is logged too. The log shows 0x10 where the
    // caller had 0xAB, so the id was written before the request went out.
    device.GetFeature(buffer, sizeof buffer);  // nothing asked before: the frame refuses it
    const auto log = transport.FeatureLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_FALSE(log[0].isSet);
    EXPECT_EQ(log[0].bytes[0], 0x10);
}

TEST(Search, RepeatedSearchesReplaceTheHandleWithoutLeakingOne) {
    CSimulatedTransport transport({Frame(0x1FF7, {Kind::Touch, Kind::Vendor})}, true);
    CHidDevice device(transport);
    for (int i = 0; i < 1000; ++i) {
        device.m_bOpen = device.Open();
        ASSERT_EQ(device.m_bOpen.load(), 1);
        ASSERT_EQ(transport.OpenHandles(), 1) << "after search " << i;
    }
    // A failed search keeps the handle it had; closing releases it.
    transport.Unplug(0);
    // A result of 0 therefore does not mean that no handle is held: the owner still has to call
    // Close to release it.
    EXPECT_EQ(device.Open(), 0);
    EXPECT_TRUE(device.HasHandle());
    device.Close();
    EXPECT_EQ(transport.OpenHandles(), 0);
}

TEST(Search, AFrameFirstPluggedInLaterIsListedAndFoundFromThenOn) {
    SimFrameConfig late = Frame(0x1FF7, {Kind::Touch, Kind::Vendor});
    late.plugInAfterMs = 500;
    CSimulatedTransport transport({late, Frame(0x1400, {Kind::Mouse})}, true);
    CHidDevice device(transport);
    struct Step {
        double advanceMs;
        size_t listed;  // collections enumeration lists
        int found;
    };
    // The advances add up, so the searches run at 0, 499, 500 and 10500 ms. Until 500 ms only the
    // second frame's mouse collection is listed; then the late frame adds its two, which makes 3,
    // and its vendor collection is the one Open can take.
    const Step steps[] = {{0, 1, 0}, {499, 1, 0}, {1, 3, 1}, {10000, 3, 1}};
    for (const Step& s : steps) {
        transport.AdvanceMs(s.advanceMs);
        EXPECT_EQ(transport.Enumerate().size(), s.listed) << "at " << transport.NowMs() << " ms";
        EXPECT_EQ(device.Open(), s.found) << "at " << transport.NowMs() << " ms";
    }
}

TEST(Search, ADisconnectedReadClosesTheFrame) {
    CSimulatedTransport transport({Frame(0x1FF7, {Kind::Vendor})}, true);
    CHidDevice device(transport);
    device.m_bOpen = device.Open();
    uint8_t buffer[64] = {};
    // Read returns 1 for a wait that ran out and 0 for a lost or missing handle, so a 1 alone does
    // not prove that a report arrived.
    EXPECT_EQ(device.Read(buffer), 1);  // nothing streams: the wait runs out, the frame stays open
    EXPECT_FALSE(device.Disconnected());
    transport.Unplug(0);
    // Here the failing read itself clears m_bOpen and releases the handle, with no call to Close.
    // A search that fails after an unplug, by contrast, leaves the old handle in place.
    EXPECT_EQ(device.Read(buffer), 0);
    EXPECT_EQ(device.m_bOpen.load(), 0);
    EXPECT_TRUE(device.Disconnected());
    EXPECT_EQ(transport.OpenHandles(), 0);
    EXPECT_EQ(device.Read(buffer), 0);
    // Found again after it is plugged in.
    transport.Plug(0);
    device.m_bOpen = device.Open();
    EXPECT_EQ(device.m_bOpen.load(), 1);
    EXPECT_FALSE(device.Disconnected());
}

}  // namespace
