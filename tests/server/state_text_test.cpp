// The states kept as text in the store and sent on the wire: each value has the one text it
// always had, reads back as itself, and a text naming no value is refused, not guessed at.
#include <gtest/gtest.h>

#include <vector>

#include "storage/records.h"

namespace qb {
namespace {

// Every value of E with the text the store and the wire use for it, and that none is missing.
template <StateEnum E>
void expect_texts(const std::vector<std::pair<E, std::string_view>>& expected) {
  // The size check ties the case list to StateTexts<E>::all, so an enum value added without a case
  // here fails; ASSERT returns before the loops run on a list that is too short.
  ASSERT_EQ(StateTexts<E>::all.size(), expected.size()) << "a value without a case here";
  // Each pair is checked both ways: the value prints as its text, and the text parses back to that
  // value.
  for (const auto& [value, text] : expected) {
    EXPECT_EQ(to_text(value), text);
    EXPECT_EQ(from_text<E>(text), value) << text;
  }
  // Near misses of a known text, and another enum's text, name nothing.
  const std::string first(expected.front().second);
  // The near misses are the empty text, a space added after or before, a trailing NUL byte (kept
  // because std::string carries its length), and the first letter upper-cased ("free" becomes
  // "Free"). "expired" and "unknown" are texts that none of the enums below use.
  for (const std::string& wrong : {std::string(), first + " ", " " + first, first + '\0',
                                   std::string(1, char(first[0] - 'a' + 'A')) + first.substr(1),
                                   std::string("expired"), std::string("unknown")}) {
    // Any text outside the table must parse to std::nullopt rather than to some nearby value.
    EXPECT_EQ(from_text<E>(wrong), std::nullopt) << "\"" << wrong << "\"";
  }
}

// Some texts are shared between enums ("agent", "open", "live", "pending", "discarded"), which is
// fine because from_text<E> looks only in E's own table.
TEST(StateText, EveryValueHasItsStoredTextAndNothingElseParses) {
  expect_texts<Plan>(
      {{Plan::kFree, "free"}, {Plan::kLive, "live"}, {Plan::kLivePlus, "live_plus"}});
  expect_texts<PlanStatus>({{PlanStatus::kActive, "active"},
                            {PlanStatus::kGrace, "grace"},
                            {PlanStatus::kEnded, "ended"}});
  expect_texts<DeviceRole>({{DeviceRole::kDevice, "device"}, {DeviceRole::kAgent, "agent"}});
  expect_texts<LinkStatus>({{LinkStatus::kOpen, "open"},
                            {LinkStatus::kPending, "pending"},
                            {LinkStatus::kApproved, "approved"},
                            {LinkStatus::kDenied, "denied"}});
  expect_texts<EditBrain>({{EditBrain::kAi, "ai"}, {EditBrain::kAgent, "agent"}});
  expect_texts<EditStatus>({{EditStatus::kQueued, "queued"},
                            {EditStatus::kWaitingForAgent, "waiting_for_agent"},
                            {EditStatus::kWorking, "working"},
                            {EditStatus::kDraftReady, "draft_ready"},
                            {EditStatus::kKept, "kept"},
                            {EditStatus::kDiscarded, "discarded"},
                            {EditStatus::kReplaced, "replaced"},
                            {EditStatus::kStopped, "stopped"},
                            {EditStatus::kFailed, "failed"}});
  expect_texts<VersionState>({{VersionState::kPublished, "published"},
                              {VersionState::kDraft, "draft"},
                              {VersionState::kDiscarded, "discarded"}});
  expect_texts<ReportStatus>({{ReportStatus::kOpen, "open"},
                              {ReportStatus::kTakenDown, "taken_down"},
                              {ReportStatus::kDismissed, "dismissed"}});
  expect_texts<RoomState>({{RoomState::kLive, "live"}, {RoomState::kFrozen, "frozen"}});
  expect_texts<MemberStatus>(
      {{MemberStatus::kMember, "member"}, {MemberStatus::kPending, "pending"}});
}

// The list is built in the table's order: values are joined by ", " and the last two by " or ", so
// a two-value enum gets only the " or ".
TEST(StateText, RefusalsNameWhatMayBeSent) {
  EXPECT_EQ(quoted_texts<EditBrain>(), "\"ai\" or \"agent\"");
  EXPECT_EQ(quoted_texts<Plan>(), "\"free\", \"live\" or \"live_plus\"");
}

// Of the nine plan and status pairs, four allow rooms: kLive and kLivePlus when kActive or kGrace.
// kFree never allows them, and kEnded never does.
TEST(StateRules, OnlyALivePlanThatHasntEndedAllowsRooms) {
  for (Plan plan : {Plan::kFree, Plan::kLive, Plan::kLivePlus}) {
    for (PlanStatus status : {PlanStatus::kActive, PlanStatus::kGrace, PlanStatus::kEnded}) {
      bool expected = plan != Plan::kFree && status != PlanStatus::kEnded;
      EXPECT_EQ(plan_allows_rooms(plan, status), expected)
          << to_text(plan) << " " << to_text(status);
    }
  }
}

// Only the first three statuses run. kDraftReady is no longer running but still counts against the
// Studio quota, and every later status does neither.
TEST(StateRules, AnEditRunsUntilItEndsAndAReadyDraftStillCountsInTheStudio) {
  // status, running, counted in the Studio's quota
  const std::tuple<EditStatus, bool, bool> cases[] = {
      {EditStatus::kQueued, true, true},     {EditStatus::kWaitingForAgent, true, true},
      {EditStatus::kWorking, true, true},    {EditStatus::kDraftReady, false, true},
      {EditStatus::kKept, false, false},     {EditStatus::kDiscarded, false, false},
      {EditStatus::kReplaced, false, false}, {EditStatus::kStopped, false, false},
      {EditStatus::kFailed, false, false},
  };
  for (const auto& [status, running, counted] : cases) {
    EXPECT_EQ(is_running(status), running) << to_text(status);
    EXPECT_EQ(counts_in_studio(status), counted) << to_text(status);
  }
  // An AI edit starts in the queue, while an agent's edit starts by waiting for the agent.
  EXPECT_EQ(first_status(EditBrain::kAi), EditStatus::kQueued);
  EXPECT_EQ(first_status(EditBrain::kAgent), EditStatus::kWaitingForAgent);
}

}  // namespace
}  // namespace qb
