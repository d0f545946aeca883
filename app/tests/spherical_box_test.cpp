// Box listing, the track path, insertion and the 360° tagging of an index box.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "spherical.hpp"
#include "spherical_checks.hpp"
#include "spherical_fixtures.hpp"

namespace srl::spherical {
namespace {

using namespace fixture;

// Gives the number as bytes of its own, so that cat() can put together headers, damaged ones
// included, which the node fixtures wouldn't write.
Bytes be32(std::uint32_t v) {
  Bytes b;
  put32(b, v);
  return b;
}
Bytes be64(std::uint64_t v) {
  Bytes b;
  put64(b, v);
  return b;
}

std::string type_of(const BoxEntry& e) { return std::string(e.fourcc.begin(), e.fourcc.end()); }

// Each box becomes type@offset+size/header and a space, so a 12-byte box behind an 8-byte one
// reads "bbbb@8+12/8 ". The space follows the last box too, and an empty list gives an empty text.
std::string describe(const std::vector<BoxEntry>& boxes) {
  std::string out;
  for (const BoxEntry& b : boxes) {
    out += type_of(b) + "@" + std::to_string(b.offset) + "+" + std::to_string(b.size) + "/" +
           std::to_string(b.header) + " ";
  }
  return out;
}

// Puts the three outcomes, true, false and an error, into one text, so that a table needs a single
// column for them. The error is the variant's second alternative.
std::string result_text(const std::variant<bool, std::string>& r) {
  if (r.index() == 1) return "error: " + std::get<1>(r);
  return std::get<0>(r) ? "true" : "false";
}

// For an index box that can't be read, or a place where a marking can't be put so that a reader
// finds it.
const std::string kDamaged = "The video's index is damaged.";
// For a video track that was recognised, but whose boxes don't lead down to a first sample entry.
const std::string kNoSampleDescription = "Couldn't find the video's sample description.";
// For a box whose 32-bit size field can't hold the size it would have after the insertion.
const std::string kTooLarge = "A box in the video is too large to tag.";

// ---- list_boxes

TEST(SphericalListBoxes, ResolvesEachSizeFormAndStopsAtTheFirstUnreadableBox) {
  struct Case {
    const char* name;
    Bytes buffer;
    // Offsets into the buffer, with end not included. An end beyond the buffer is cut back to the
    // buffer's length.
    std::uint64_t start, end;
    std::string expected;
  };
  const Bytes a = cat({be32(8), text("aaaa")});
  const Bytes b12 = cat({be32(12), text("bbbb"), zeros(4)});
  // A size of 0 means "up to the end of the range": behind an 8-byte box in a range of 21 bytes
  // that is 13. A size of 1 means that a 64-bit size follows the type, which makes the header 16
  // bytes, so 15 is too small there. Other sizes below 8 can't hold their own header. At the first
  // box that doesn't fit, the listing ends and keeps those already found. Offsets count from the
  // buffer's start, not the range's, hence aaaa@3.
  const Case cases[] = {
      {"two boxes", cat({a, b12}), 0, 20, "aaaa@0+8/8 bbbb@8+12/8 "},
      {"size 0 runs to the end of the range", cat({a, be32(0), text("zero"), zeros(5)}), 0, 21,
       "aaaa@0+8/8 zero@8+13/8 "},
      {"size 0 ends where the range ends, not the buffer", cat({be32(0), text("zero"), zeros(8)}), 0, 10,
       "zero@0+10/8 "},
      {"64-bit size", cat({be32(1), text("long"), be64(20), zeros(4), a}), 0, 28,
       "long@0+20/16 aaaa@20+8/8 "},
      {"64-bit size without room for its field", cat({a, be32(1), text("long"), zeros(4)}), 0, 20,
       "aaaa@0+8/8 "},
      {"64-bit size below its header", cat({be32(1), text("long"), be64(15), zeros(8)}), 0, 24, ""},
      {"64-bit size past the range", cat({be32(1), text("long"), be64(100), zeros(8)}), 0, 24, ""},
      {"huge 64-bit size", cat({be32(1), text("long"), be64(~std::uint64_t{0}), zeros(8)}), 0, 24, ""},
      {"size below 8", cat({a, be32(7), text("tiny"), zeros(8)}), 0, 20, "aaaa@0+8/8 "},
      {"size past the range", cat({a, be32(13), text("over"), zeros(4)}), 0, 16, "aaaa@0+8/8 "},
      {"trailing bytes shorter than a header", cat({a, zeros(7)}), 0, 15, "aaaa@0+8/8 "},
      {"start inside the buffer", cat({zeros(3), a}), 3, 11, "aaaa@3+8/8 "},
      {"end beyond the buffer is clipped", cat({a, be32(9), text("over")}), 0, 1000, "aaaa@0+8/8 "},
      {"start beyond end", cat({a}), 8, 4, ""},
      {"empty range", cat({a}), 0, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(list_boxes(c.buffer, c.start, c.end)), c.expected) << c.name;
  }
}

// ---- find_track_boxes

TEST(SphericalFindTrackBoxes, FollowsTheTrackDownToItsFirstSampleEntry) {
  // The first entry is avc1 and the added one hvc1, so the last type on the path tells which of
  // the two was followed.
  Node trak = track("vide", "avc1");
  stsd_of(trak).kids.push_back(visual_entry("hvc1"));  // a second entry is never chosen
  // The sound track comes first, so that a search that ignored the given offset and took the first
  // track would be noticed.
  const Bytes buffer = write(index_box({track("soun"), trak}));
  const auto top = list_boxes(buffer, 0, buffer.size());
  // The index box has one child before its tracks, so index 1 is the sound track and index 2 the
  // video track.
  const auto tracks = child_boxes(buffer, top.front());
  ASSERT_EQ(describe({tracks[2]}).substr(0, 4), "trak");

  const auto path = find_track_boxes(buffer, tracks[2].offset);
  ASSERT_TRUE(path);
  std::string types;
  for (const BoxEntry& e : path->entries) types += type_of(e) + " ";
  // The path runs from the outside in and has seven entries: 0 is the index box, 1 the track and 6
  // the sample entry. The insertion tests below count their levels by this order.
  EXPECT_EQ(types, "moov trak mdia minf stbl stsd avc1 ");
  EXPECT_EQ(path->track().offset, tracks[2].offset);
  // Each entry lies inside the one before it.
  for (std::size_t i = 1; i < path->entries.size(); ++i) {
    EXPECT_GE(path->entries[i].offset, path->entries[i - 1].offset + path->entries[i - 1].header);
    EXPECT_LE(path->entries[i].end(), path->entries[i - 1].end());
  }
}

TEST(SphericalFindTrackBoxes, NoneWhenAStepIsMissing) {
  struct Case {
    const char* name;
    // Edits the tree before it is written, so the sizes of the boxes around the damage still fit
    // and the missing step is the sole reason to fail.
    std::function<void(Node&)> damage;
  };
  // pop_back removes the wanted box because mdia, minf and stbl are each the last child of their
  // parent; stsd is the first child of stbl and has to be erased from the front. The entries of an
  // stsd start behind 8 bytes of version, flags and count, so a body of 4 bytes can't have any.
  const Case cases[] = {
      {"no mdia", [](Node& t) { t.kids.pop_back(); }},
      {"no minf", [](Node& t) { mdia_of(t).kids.pop_back(); }},
      {"no stbl", [](Node& t) { minf_of(t).kids.pop_back(); }},
      {"no stsd", [](Node& t) { stbl_of(t).kids.erase(stbl_of(t).kids.begin()); }},
      {"stsd without entries", [](Node& t) { stsd_of(t).kids.clear(); }},
      {"stsd shorter than its count fields", [](Node& t) { stsd_of(t) = leaf("stsd", zeros(4)); }},
      {"stsd entry unreadable",
       [](Node& t) {
         stsd_of(t).kids = {blob(cat({be32(3), text("hvc1")}))};
       }},
      {"mdia renamed", [](Node& t) { mdia_of(t).type = "mdib"; }},
  };
  for (const Case& c : cases) {
    Node trak = track();
    c.damage(trak);
    const Bytes buffer = write(index_box({trak}));
    const auto kids = child_boxes(buffer, list_boxes(buffer, 0, buffer.size()).front());
    // The damaged track must still be listed as the second child; otherwise the search could fail
    // for want of a track rather than of the box under test.
    ASSERT_EQ(kids.size(), 2u) << c.name;
    EXPECT_FALSE(find_track_boxes(buffer, kids[1].offset)) << c.name;
  }

  // An undamaged index, so that the wrong offset alone makes the next searches fail.
  const Bytes buffer = write(index_box({track()}));
  const auto kids = child_boxes(buffer, list_boxes(buffer, 0, buffer.size()).front());
  EXPECT_FALSE(find_track_boxes(buffer, kids[1].offset + 1)) << "no box starts there";
  EXPECT_FALSE(find_track_boxes(buffer, 0)) << "the index box is not its own child";
  EXPECT_FALSE(find_track_boxes({}, 0)) << "empty buffer";
}

// ---- insert_box

TrackBoxes path_of_first_track(const Bytes& buffer) {
  const auto kids = child_boxes(buffer, list_boxes(buffer, 0, buffer.size()).front());
  // Child 0 is the box before the tracks, so the first track is child 1. at() throws if there is
  // none.
  auto path = find_track_boxes(buffer, kids.at(1).offset);
  // Throws because ASSERT can't be used in a function that returns a value; GoogleTest reports the
  // exception as a failure of the running test.
  if (!path) throw std::logic_error("fixture has no track path");
  return *path;
}

// Covers three ways of storing a size on one path: 64-bit for the index box and mdia, "to the end"
// for the track, and plain 32-bit for the levels inside.
TEST(SphericalInsertBox, GrowsEachSizeFormOnThePath) {
  Node moov = index_box({track()});
  moov.form = SizeForm::k64;
  Node& trak = moov.kid("trak");
  trak.form = SizeForm::kToEnd;  // the last child of the index box
  mdia_of(trak).form = SizeForm::k64;
  Bytes buffer = write(moov);
  const TrackBoxes path = path_of_first_track(buffer);
  // 10 bytes in all, the 8 of the header and a body of 2.
  const Bytes box = make_box("test", {9, 9});

  // The last argument is the number of levels, counted from the outside, whose sizes grow: 3 means
  // the index box, the track and mdia. An empty result means success.
  ASSERT_FALSE(insert_box(buffer, path.sample_entry().end(), box, path, 3));

  // Puts the same box into the tree, which trak still refers to, so that writing the tree again
  // gives the expected bytes with all sizes grown.
  Node& entry = entry_of(trak);
  entry.kids.push_back(blob(box));
  // The inner levels were left alone on purpose: their stored sizes are now stale.
  Bytes expected = write(moov);
  const TrackBoxes after = path_of_first_track(expected);
  // Sets the four inner levels, 3 to 6, back to their size before the insertion by taking off the
  // box's 10 bytes. Their offsets hold for both buffers, since the new bytes lie behind all the
  // headers on the path.
  for (std::size_t i = 3; i < 7; ++i) {
    const Bytes stale = be32(static_cast<std::uint32_t>(after.entries[i].size - box.size()));
    std::copy(stale.begin(), stale.end(), expected.begin() + after.entries[i].offset);
  }
  EXPECT_EQ(buffer, expected);
  // The 64-bit boxes keep 1 in their 32-bit field; the box that runs to the end keeps 0.
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), be32(1));
  EXPECT_EQ(Bytes(buffer.begin() + after.track().offset, buffer.begin() + after.track().offset + 4), be32(0));
}

TEST(SphericalInsertBox, A32BitOverflowStopsBeforeInsertingAndKeepsTheOuterLevelsPatched) {
  Bytes buffer = write(index_box({track()}));
  const TrackBoxes path = path_of_first_track(buffer);
  // Level 4 of the path is stbl, with levels outside and inside it, so the point where the
  // patching stops can be seen.
  const std::uint64_t stbl_at = path.entries[4].offset;
  const Bytes stored_stbl = be32(0xFFFFFFF0u);
  // Changed after the path was read, so the path still has the small size. The results below show
  // that the new size is computed from the field in the buffer, not from the path.
  std::copy(stored_stbl.begin(), stored_stbl.end(), buffer.begin() + stbl_at);
  const Bytes before = buffer;

  // 15 bytes still fit, 16 do not.
  Bytes fits = buffer;
  // 8 bytes of header and 7 of body make 15, and 0xFFFFFFF0 + 15 = 0xFFFFFFFF is the largest value
  // the field holds.
  EXPECT_FALSE(insert_box(fits, path.sample_entry().end(), make_box("fits", zeros(7)), path, 7));
  EXPECT_EQ(Bytes(fits.begin() + stbl_at, fits.begin() + stbl_at + 4), be32(0xFFFFFFFFu));

  // One byte more makes 16, and 0xFFFFFFF0 + 16 is 2^32, which would wrap round to 0 in the field.
  const auto err = insert_box(buffer, path.sample_entry().end(), make_box("over", zeros(8)), path, 7);
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, kTooLarge);
  EXPECT_EQ(buffer.size(), before.size()) << "nothing inserted";
  for (std::size_t i = 0; i < 7; ++i) {
    const std::uint64_t at = path.entries[i].offset;
    const Bytes now(buffer.begin() + at, buffer.begin() + at + 4);
    const Bytes was(before.begin() + at, before.begin() + at + 4);
    // Sizes are patched from the outside in, and the error comes at level 4. Levels 0 to 3 have
    // already grown by 16 then, so after this error the buffer's sizes no longer agree with its
    // contents and a caller must not go on using it.
    if (i < 4) {
      EXPECT_EQ(now, be32(static_cast<std::uint32_t>(path.entries[i].size + 16))) << "level " << i;
    } else {
      EXPECT_EQ(now, was) << "level " << i;
    }
  }
}

TEST(SphericalInsertBox, RefusesAPathOrPositionOutsideTheBuffer) {
  Bytes buffer = write(index_box({track()}));
  const TrackBoxes path = path_of_first_track(buffer);
  const Bytes before = buffer;
  EXPECT_EQ(insert_box(buffer, buffer.size() + 1, make_sv3d_box(), path, 7), kDamaged);
  TrackBoxes wild = path;
  // Four bytes before the end there is room for the size field but not for a whole 8-byte header.
  wild.entries[2].offset = buffer.size() - 4;
  EXPECT_EQ(insert_box(buffer, 0, make_sv3d_box(), wild, 7), kDamaged);
  // This offset is 2^64 - 3. Adding a header's 8 bytes wraps round to 5, so a bounds check made by
  // plain addition would let it through.
  wild.entries[2].offset = ~std::uint64_t{0} - 2;
  EXPECT_EQ(insert_box(buffer, 0, make_sv3d_box(), wild, 7), kDamaged);
  // Just the length is compared, because the levels outside the wild entry may have been patched
  // before it is reached.
  EXPECT_EQ(buffer.size(), before.size());
}

// ---- tag_spherical

// The markings as placed in a track.
void add_sv3d(Node& trak) { entry_of(trak).kids.push_back(blob(make_sv3d_box())); }
// The uuid box belongs to the track itself, while the sv3d box goes into the sample entry, five
// levels further in.
void add_uuid(Node& trak) { trak.kids.push_back(blob(make_v1_uuid_box())); }

TEST(SphericalTag, MinimalIndexGrowsAtEveryLevelOfThePath) {
  Bytes buffer = write(index_box({track()}));
  const Bytes before = buffer;
  const TrackBoxes old_path = path_of_first_track(before);

  ASSERT_EQ(result_text(tag_spherical(buffer)), "true");

  ASSERT_EQ(buffer.size(), before.size() + 90 + 440);
  const TrackBoxes path = path_of_first_track(buffer);
  // The sv3d box of 90 bytes lies inside all seven boxes of the path. The uuid box of 440 lies in
  // the track, so only the index box and the track grow by 90 + 440 = 530.
  const std::uint64_t growth[7] = {530, 530, 90, 90, 90, 90, 90};
  for (std::size_t i = 0; i < 7; ++i) {
    // Both boxes go in behind the headers of the whole path, so no box on it may move.
    EXPECT_EQ(path.entries[i].offset, old_path.entries[i].offset) << i;
    EXPECT_EQ(path.entries[i].size, old_path.entries[i].size + growth[i]) << type_of(path.entries[i]);
    // Reads the stored field as well, since a listed size alone could come from a size of 0 that
    // was resolved to the end.
    const std::uint64_t at = path.entries[i].offset;
    EXPECT_EQ(Bytes(buffer.begin() + at, buffer.begin() + at + 4),
              be32(static_cast<std::uint32_t>(path.entries[i].size)));
  }
  const auto entry_kids = child_boxes(buffer, path.sample_entry());
  // The fixed part is not boxes; the children start 78 bytes in.
  const auto behind_fixed =
      list_boxes(buffer, path.sample_entry().offset + 8 + 78, path.sample_entry().end());
  // A readable hvcC as the first box shows that the children really start here; sv3d then has to
  // be the last of them.
  ASSERT_EQ(describe(behind_fixed).substr(0, 4), "hvcC");
  EXPECT_EQ(type_of(behind_fixed.back()), "sv3d");
  const auto track_kids = child_boxes(buffer, path.track());
  EXPECT_EQ(type_of(track_kids.back()), "uuid");
  // Compared byte for byte, since the type uuid alone doesn't tell which marking the box holds.
  EXPECT_EQ(Bytes(buffer.begin() + track_kids.back().offset, buffer.begin() + track_kids.back().end()),
            make_v1_uuid_box());
  EXPECT_EQ(Bytes(buffer.begin() + behind_fixed.back().offset, buffer.begin() + behind_fixed.back().end()),
            make_sv3d_box());
}

// Each case: an index box, how the tagged one must look (built the same way), and the result.
struct TagCase {
  const char* name;
  // A function rather than a finished tree, so input and expected result are built apart and share
  // no nodes.
  std::function<Node()> input;
  std::function<Node()> expected;  // empty: unchanged
  std::string result;
};

// Works on its own copy of the tree. track_index counts the trak children alone: with a sound
// track in front, the video track is number 1.
Node tagged(Node moov, int track_index = 0) {
  Node& trak = moov.kid("trak", track_index);
  add_sv3d(trak);
  add_uuid(trak);
  return moov;
}

Node with_size_forms(SizeForm form) {
  Node moov = index_box({track()});
  Node& trak = moov.kid("trak");
  // The seven boxes of the path, from the outside in. The pointers refer into the local tree, so
  // they are used up before it is returned.
  for (Node* n :
       {&moov, &trak, &mdia_of(trak), &minf_of(trak), &stbl_of(trak), &stsd_of(trak), &entry_of(trak)}) {
    n->form = form;
  }
  return moov;
}

// Size 0 only makes sense on the last box of a range, so the path boxes are kept last in their
// parents. `mdia` keeps a stored size: one of 0 would take in the V1 box added at the track's end.
Node with_sizes_to_end() {
  Node moov = index_box({track()});
  Node& trak = moov.kid("trak");
  Node& stbl = stbl_of(trak);
  // stsd is the first child of stbl, so a rotation by one puts it last and leaves the order of the
  // others as it was.
  std::rotate(stbl.kids.begin(), stbl.kids.begin() + 1, stbl.kids.end());  // stsd last
  for (Node* n : {&moov, &trak, &minf_of(trak), &stbl, &stsd_of(trak), &entry_of(trak)}) {
    n->form = SizeForm::kToEnd;
  }
  return moov;
}

TEST(SphericalTag, AddsOnlyTheMissingMarkingsToTheFirstVideoTrack) {
  // Both expected and actual results are whole index boxes, so a changed byte outside the markings
  // fails the row too. The result is true when the first video track has both markings afterwards,
  // even if nothing had to be added, and false when there is no video track. Neither false row nor
  // an already tagged one may change the buffer.
  const TagCase cases[] = {
      {"hvc1 track", [] { return index_box({track()}); }, [] { return tagged(index_box({track()})); },
       "true"},
      {"avc1 track", [] { return index_box({track("vide", "avc1")}); },
       [] { return tagged(index_box({track("vide", "avc1")})); }, "true"},
      {"both present",
       [] {
         Node m = index_box({track()});
         add_sv3d(m.kid("trak"));
         add_uuid(m.kid("trak"));
         return m;
       },
       nullptr, "true"},
      {"sv3d present, uuid missing",
       [] {
         // With one marking there already, just the other is added, so the outcome is the same as
         // for an untagged index.
         Node m = index_box({track()});
         add_sv3d(m.kid("trak"));
         return m;
       },
       [] { return tagged(index_box({track()})); }, "true"},
      {"uuid present, sv3d missing",
       [] {
         Node m = index_box({track()});
         // The reverse order of adding: the uuid box is there first, and the sv3d box still has to
         // go into the sample entry in front of it, moving it back by 90 bytes.
         add_uuid(m.kid("trak"));
         return m;
       },
       [] { return tagged(index_box({track()})); }, "true"},
      {"sv3d only in the fixed part of the entry",
       [] {
         Node m = index_box({track()});
         Bytes& fixed = entry_of(m.kid("trak")).body;
         const Bytes fake = make_box("sv3d", zeros(8));
         // The 16 bytes of the imitation fill positions 40 to 55 of the 78-byte fixed part. They
         // look like a box, but children start behind that part, so a plain search for the letters
         // would wrongly take the entry as marked.
         std::copy(fake.begin(), fake.end(), fixed.begin() + 40);
         return m;
       },
       [] {
         Node m = index_box({track()});
         Bytes& fixed = entry_of(m.kid("trak")).body;
         const Bytes fake = make_box("sv3d", zeros(8));
         std::copy(fake.begin(), fake.end(), fixed.begin() + 40);
         return tagged(m);
       },
       "true"},
      {"sv3d outside the sample entry",
       [] {
         Node m = index_box({track()});
         // One level too far out: as a child of stbl the box doesn't mark the sample entry, so a
         // proper one is still added.
         stbl_of(m.kid("trak")).kids.push_back(blob(make_sv3d_box()));
         return m;
       },
       [] {
         Node m = index_box({track()});
         stbl_of(m.kid("trak")).kids.push_back(blob(make_sv3d_box()));
         return tagged(m);
       },
       "true"},
      {"uuid with another UUID",
       [] {
         Node m = index_box({track()});
         // The type uuid is shared by many kinds of box. What counts is the 16-byte identifier at
         // the start of the body, which is another one here.
         m.kid("trak").kids.push_back(leaf("uuid", zeros(20)));
         return m;
       },
       [] {
         Node m = index_box({track()});
         m.kid("trak").kids.push_back(leaf("uuid", zeros(20)));
         return tagged(m);
       },
       "true"},
      {"V1 uuid in the index box, not the track",
       [] {
         Node m = index_box({track()});
         // The marking counts only as a child of the video track, so this one in the index box is
         // left as it is and the track gets its own.
         m.kids.push_back(blob(make_v1_uuid_box()));
         return m;
       },
       [] {
         Node m = index_box({track()});
         m.kids.push_back(blob(make_v1_uuid_box()));
         return tagged(m);
       },
       "true"},
      {"two video tracks",
       [] {
         return index_box({track(), track("vide", "avc1")});
       },
       [] {
         // The second video track stays untouched: tagged() marks track 0 unless told otherwise.
         return tagged(index_box({track(), track("vide", "avc1")}));
       },
       "true"},
      {"sound track before the video track",
       [] {
         return index_box({track("soun"), track()});
       },
       [] {
         return tagged(index_box({track("soun"), track()}), 1);
       },
       "true"},
      {"second stsd entry is not tagged",
       [] {
         Node m = index_box({track()});
         // Follows from find_track_boxes, which takes the first entry of the stsd.
         stsd_of(m.kid("trak")).kids.push_back(visual_entry("hvc1"));
         return m;
       },
       [] {
         Node m = index_box({track()});
         stsd_of(m.kid("trak")).kids.push_back(visual_entry("hvc1"));
         return tagged(m);
       },
       "true"},
      {"64-bit sizes on the whole path", [] { return with_size_forms(SizeForm::k64); },
       [] { return tagged(with_size_forms(SizeForm::k64)); }, "true"},
      {"64-bit hdlr",
       [] {
         Node m = index_box({track()});
         // The longer header moves the handler type 8 bytes further back, so it has to be read
         // relative to the header's real length.
         mdia_of(m.kid("trak")).kid("hdlr").form = SizeForm::k64;
         return m;
       },
       [] {
         Node m = index_box({track()});
         mdia_of(m.kid("trak")).kid("hdlr").form = SizeForm::k64;
         return tagged(m);
       },
       "true"},
      {"sizes of 0 on the whole path", [] { return with_sizes_to_end(); },
       [] { return tagged(with_sizes_to_end()); }, "true"},
      {"only the first hdlr of the first mdia counts",
       [] {
         Node m = index_box({track("soun"), track()});
         Node& sound = m.kid("trak");
         // Gives the sound track two misleading "vide" handlers, a second hdlr in its mdia and a
         // second mdia. Taking either of them would tag the wrong track.
         mdia_of(sound).kids.push_back(handler("vide"));
         sound.kids.push_back(container("mdia", {handler("vide")}));
         return m;
       },
       [] {
         Node m = index_box({track("soun"), track()});
         Node& sound = m.kid("trak");
         mdia_of(sound).kids.push_back(handler("vide"));
         sound.kids.push_back(container("mdia", {handler("vide")}));
         return tagged(m, 1);
       },
       "true"},
      {"sound tracks only",
       [] {
         return index_box({track("soun"), track("soun")});
       },
       nullptr, "false"},
      {"no tracks", [] { return index_box({}); }, nullptr, "false"},
      {"video track without mdia",
       [] {
         Node m = index_box({track()});
         m.kid("trak").kids.pop_back();
         // The handler now lies directly in the track. It is looked for inside mdia, so the track
         // doesn't count as video and the answer is false, not an error.
         m.kid("trak").kids.push_back(handler("vide"));
         return m;
       },
       nullptr, "false"},
      {"track type other than trak",
       [] {
         Node m = index_box({track()});
         m.kid("trak").type = "trac";
         return m;
       },
       nullptr, "false"},
  };
  for (const TagCase& c : cases) {
    Bytes buffer = write(c.input());
    // A row without an expected tree compares against a copy of the input, taken before the
    // tagging changes the buffer.
    const Bytes expected = c.expected ? write(c.expected()) : buffer;
    EXPECT_EQ(result_text(tag_spherical(buffer)), c.result) << c.name;
    EXPECT_EQ(buffer, expected) << c.name;
    if (c.result == "true") {
      const Bytes once = buffer;
      // Tagging again must find both markings and add nothing, so a file can be tagged repeatedly
      // without growing.
      EXPECT_EQ(result_text(tag_spherical(buffer)), "true") << c.name;
      EXPECT_EQ(buffer, once) << c.name;
    }
  }
}

// A marking goes only where a reader finds it: behind the fixed part and the last child of the sample
// entry, behind the last child of the track. When bytes there can't be read as boxes, or the last box
// runs "to the end" (it would take the marking in), or the entry is too short for its fixed part, a box
// added at the end lies where no reader looks: the tagging fails instead.
TEST(SphericalTag, AMarkingThatNoReaderWouldFindIsAnError) {
  // Five bytes, too few for the 8 of a box header.
  const Bytes stray = {0xaf, 0xaf, 0xaf, 0xaf, 0xaf};
  // The sample entry and the track are damaged in turn. An entry with a 20-byte body is too short
  // for the 78 bytes of its fixed part, so there is no place where children could start.
  const std::pair<const char*, std::function<void(Node&)>> damages[] = {
      {"entry ends in stray bytes", [&](Node& t) { entry_of(t).kids.push_back(blob(stray)); }},
      {"entry ends in a box larger than the entry",
       [](Node& t) {
         // Claims 64 bytes where 16 are left in the entry.
         entry_of(t).kids.push_back(blob(cat({be32(64), text("free"), zeros(8)})));
       }},
      {"entry ends in a box of size 0", [](Node& t) { entry_of(t).kids.back().form = SizeForm::kToEnd; }},
      {"entry holds only stray bytes behind its fixed part",
       [&](Node& t) { entry_of(t).kids = {blob(stray)}; }},
      {"entry shorter than its fixed part", [](Node& t) { entry_of(t) = leaf("hvc1", zeros(20)); }},
      {"track ends in stray bytes (sv3d present)",
       [&](Node& t) {
         // With sv3d in place the sample entry needs nothing more, so the error can only come from
         // the end of the track.
         add_sv3d(t);
         t.kids.push_back(blob(stray));
       }},
      {"track ends in a box of size 0 (sv3d present)",
       [](Node& t) {
         add_sv3d(t);
         // The last child of the track is mdia. With size 0 it would reach to the track's end and
         // swallow a uuid box added there.
         t.kids.back().form = SizeForm::kToEnd;
       }},
  };
  for (const auto& [name, damage] : damages) {
    Node moov = index_box({track()});
    damage(moov.kid("trak"));
    Bytes buffer = write(moov);
    EXPECT_EQ(result_text(tag_spherical(buffer)), "error: " + kDamaged) << name;
  }

  // A marking already there before the unreadable part counts: nothing is added where no reader looks.
  Node moov = index_box({track()});
  add_sv3d(moov.kid("trak"));
  // The stray bytes come after the marking in both places, so a listing still reaches the marking
  // before it stops.
  entry_of(moov.kid("trak")).kids.push_back(blob(stray));
  add_uuid(moov.kid("trak"));
  moov.kid("trak").kids.push_back(blob(stray));
  Bytes buffer = write(moov);
  const Bytes before = buffer;
  EXPECT_EQ(result_text(tag_spherical(buffer)), "true");
  EXPECT_EQ(buffer, before);

  // Only the sv3d box missing: the track's unreadable tail doesn't matter to it.
  Node partly = index_box({track()});
  // The uuid box comes before the stray bytes and is found, so nothing has to be added at the
  // track's end.
  add_uuid(partly.kid("trak"));
  partly.kid("trak").kids.push_back(blob(stray));
  Bytes tagged_partly = write(partly);
  EXPECT_EQ(result_text(tag_spherical(tagged_partly)), "true");
  // Looks for the markings through the checks' own function, so the answer doesn't rest on the
  // tagger's return value alone.
  const check::Found found = check::markings(tagged_partly);
  EXPECT_TRUE(found.sv3d && found.uuid);
  // Grown by the 90 bytes of the sv3d box and nothing else: no second uuid box was added.
  EXPECT_EQ(tagged_partly.size(), write(partly).size() + 90);
}

TEST(SphericalTag, HandlerTypePastTheEndOfTheBufferIsNoVideoTrack) {
  // trak > mdia > hdlr of 8 bytes, the last bytes of the buffer.
  Bytes buffer = write(container("moov", {container("trak", {container("mdia", {leaf("hdlr", {})})})}));
  const Bytes before = buffer;
  // The type would start 8 bytes into the body of the hdlr, but the buffer ends with its header.
  // It must count as "no video" without a read past the end.
  EXPECT_EQ(result_text(tag_spherical(buffer)), "false");
  EXPECT_EQ(buffer, before);

  // Only three bytes of the handler type lie inside the buffer (the fourth is cut off behind its end).
  Node moov = container("moov", {container("trak", {container("mdia", {leaf("hdlr", {})})}),
                                 blob(cat({zeros(8), text("vide")}))});
  // With size 0 the index box stays readable after the last byte is cut off; a stored size would
  // then exceed the buffer and give the damaged error instead.
  moov.form = SizeForm::kToEnd;
  Bytes cut = write(moov);
  // Leaves "vid" of the type, so a check for the start of the type alone isn't enough: all four
  // bytes have to be there.
  cut.pop_back();
  const Bytes cut_before = cut;
  EXPECT_EQ(result_text(tag_spherical(cut)), "false");
  EXPECT_EQ(cut, cut_before);

  // The handler type is read from the buffer, not from inside the hdlr: a short hdlr followed by
  // bytes that spell the type still marks a video track.
  Bytes spilled = write(container("moov", {container("trak", {container("mdia", {leaf("hdlr", {})})}),
                                           blob(cat({zeros(8), text("vide")}))}));
  // The error shows that the track was taken for video, since any other track would have given
  // false. The search then fails because this mdia has no minf.
  EXPECT_EQ(result_text(tag_spherical(spilled)), "error: " + kNoSampleDescription);
}

TEST(SphericalTag, UnreadableInputGivesTheErrorTexts) {
  struct Case {
    const char* name;
    Bytes buffer;
    std::string result;
  };
  // An index box that can be read but holds no track isn't an error, so a bare header gives false.
  std::vector<Case> cases = {
      {"empty", {}, "error: " + kDamaged},
      {"seven bytes", cat({be32(7), text("moo")}), "error: " + kDamaged},
      {"size past the buffer", cat({be32(100), text("moov"), zeros(8)}), "error: " + kDamaged},
      {"64-bit size cut short", cat({be32(1), text("moov"), zeros(4)}), "error: " + kDamaged},
      {"64-bit size past the buffer", cat({be32(1), text("moov"), be64(1000)}), "error: " + kDamaged},
      {"index box of header only", cat({be32(8), text("moov")}), "false"},
  };
  // Starts at 2 because 0 and 1 have meanings of their own, "to the end" and "64-bit size
  // follows".
  for (std::uint32_t small = 2; small < 8; ++small) {
    cases.push_back({"size below 8", cat({be32(small), text("moov"), zeros(16)}), "error: " + kDamaged});
  }
  // mdia and its hdlr stay whole in these rows, so the track is recognised as video and the
  // failure comes from the search for its sample entry.
  const std::pair<const char*, std::function<void(Node&)>> damages[] = {
      {"no minf", [](Node& t) { mdia_of(t).kids.pop_back(); }},
      {"no stbl", [](Node& t) { minf_of(t).kids.pop_back(); }},
      {"no stsd", [](Node& t) { stbl_of(t).kids.erase(stbl_of(t).kids.begin()); }},
      {"stsd without entries", [](Node& t) { stsd_of(t).kids.clear(); }},
      {"unreadable entry",
       [](Node& t) {
         // The entry claims 300 bytes while the stsd holds 8 for it, so it isn't listed and the
         // stsd counts as having no entries.
         stsd_of(t).kids = {blob(cat({be32(300), text("hvc1")}))};
       }},
  };
  for (const auto& [name, damage] : damages) {
    Node moov = index_box({track()});
    damage(moov.kid("trak"));
    cases.push_back({name, write(moov), "error: " + kNoSampleDescription});
  }
  // A truncated index box: its size says more than the buffer holds.
  Bytes cut = write(index_box({track()}));
  // One byte is enough: the stored size is then larger than the buffer by 1.
  cut.resize(cut.size() - 1);
  cases.push_back({"index box cut short", cut, "error: " + kDamaged});
  // A track whose size runs past the index box is not listed; without it there is no video.
  Node moov = index_box({track()});
  Bytes inconsistent = write(moov);
  // The path has to be read before the track's size is changed, because the helper throws once the
  // track is no longer listed.
  const TrackBoxes path = path_of_first_track(inconsistent);
  // One byte more than the track has, while the index box keeps its size, so the track ends one
  // byte outside it.
  const Bytes grown = be32(static_cast<std::uint32_t>(path.track().size + 1));
  std::copy(grown.begin(), grown.end(), inconsistent.begin() + path.track().offset);
  cases.push_back({"track larger than the index box", inconsistent, "false"});

  // Not const, because tag_spherical works on the buffer it is given.
  for (Case& c : cases) {
    EXPECT_EQ(result_text(tag_spherical(c.buffer)), c.result) << c.name;
  }
}

}  // namespace
}  // namespace srl::spherical
