/*
 * Exercises a floppy disk image, whose tracks are linked lists of sectors walked by a cursor, and
 * a drive that runs controller-style commands on it. The image tests call the list operations
 * directly. The drive tests lay sectors on the image behind the mounted drive, issue a command,
 * compare its status word, and then look at the sectors or the buffer. Drive and test share one
 * image, so a change made by either is seen by the other. An image is initialised and a track
 * selected before sectors are added.
 */
#include <gtest/gtest.h>

#include <vector>

#include "storage/FloppyDrive.h"
#include "storage/FloppyImage.h"

namespace {

// Packs the four ID bytes with c lowest and n highest, so ID(2, 0, 5, 1) is 0x01050002. Arguments
// must fit a byte, or they spill into the next field.
uint32_t ID(int c, int h, int r, int n) { return uint32_t(c) | uint32_t(h) << 8 | uint32_t(r) << 16 | uint32_t(n) << 24; }

// Adds a sector with the ID, flags and data bytes all set to `fill`.
FloppySector* Add(FloppyImage& image, uint32_t id, uint32_t flags, uint32_t size, uint8_t fill = 0) {
  // AddSector gives null when the selected slot is no track, and the result is used unchecked
  // here, so callers select a valid slot first.
  FloppySector* s = image.AddSector(size);
  s->id = id;
  s->flags = flags;
  for (uint32_t i = 0; i < size; i++) s->data[i] = fill;
  return s;
}

// Follows the next pointers from the head instead of using NextSector, so checking the order
// doesn't move the image's cursor. An empty track gives an empty vector.
std::vector<uint32_t> TrackIDs(const FloppyImage& image, int slot) {
  std::vector<uint32_t> ids;
  for (FloppySector* s = image.GetTrack(slot); s; s = s->next) ids.push_back(s->id);
  return ids;
}

class FloppyImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image.Init(FloppyImage::k2DD, false);
    image.SelectTrack(4);
    for (int r = 1; r <= 3; r++) Add(image, ID(2, 0, r, 1), 0x40, 256);
    // Puts the cursor back to its null state, so the first NextSector in a test starts at the head
    // of the track.
    image.ClearCursor();
  }
  FloppyImage image;
};

TEST_F(FloppyImageTest, NextSectorWalksTheTrackThenStartsAgain) {
  EXPECT_EQ(image.NextSector()->id, ID(2, 0, 1, 1));
  EXPECT_EQ(image.NextSector()->id, ID(2, 0, 2, 1));
  EXPECT_EQ(image.NextSector()->id, ID(2, 0, 3, 1));
  EXPECT_EQ(image.NextSector()->id, ID(2, 0, 1, 1));  // the cursor went null after the last
  EXPECT_EQ(image.SectorCount(), 3);
  EXPECT_EQ(image.TrackBytes(), 768u);
  EXPECT_EQ(TrackIDs(image, 4), (std::vector<uint32_t>{ID(2, 0, 1, 1), ID(2, 0, 2, 1), ID(2, 0, 3, 1)}));
}

// The search starts at the cursor and goes round the end of the list: from the second sector it
// still reaches the first. Both the ID and the density flag must match.
TEST_F(FloppyImageTest, FindSectorWrapsAndHonoursDensity) {
  image.NextSector();  // cursor on the second sector
  EXPECT_TRUE(image.FindSector(ID(2, 0, 1, 1), 0x40));
  EXPECT_EQ(image.NextSector()->id, ID(2, 0, 1, 1));  // the cursor sat on the one found
  EXPECT_FALSE(image.FindSector(ID(2, 0, 2, 1), 0x00));  // double-density sectors, single wanted
  EXPECT_FALSE(image.FindSector(ID(2, 0, 9, 1), 0x40));
  EXPECT_EQ(image.NextSector()->id, ID(2, 0, 2, 1));  // a failed search leaves the cursor
}

TEST_F(FloppyImageTest, AddSectorKeepsOrderAndRebuildReversesIt) {
  image.SelectTrack(7);
  for (int r = 1; r <= 4; r++) Add(image, ID(3, 1, r, 1), 0x40, 128);
  EXPECT_EQ(TrackIDs(image, 7), (std::vector<uint32_t>{ID(3, 1, 1, 1), ID(3, 1, 2, 1), ID(3, 1, 3, 1), ID(3, 1, 4, 1)}));

  // Replaces the four sectors with two new ones. ASSERT stops the test on failure, because the
  // lines below dereference the head and its successor.
  ASSERT_TRUE(image.RebuildTrack(2, 256));
  FloppySector* head = image.GetTrack(7);
  head->id = 0xBB;  // made last, it heads the list
  head->next->id = 0xAA;
  image.ClearCursor();
  EXPECT_EQ(image.NextSector()->id, 0xBBu);
  EXPECT_EQ(image.SectorCount(), 2);
  // A count of zero empties the track and still succeeds; false is the answer for a slot that is
  // no track, as the next test shows.
  EXPECT_TRUE(image.RebuildTrack(0, 0));
  EXPECT_EQ(image.GetTrack(7), nullptr);
}

TEST_F(FloppyImageTest, SlotsOutsideTheImageAreNoTrack) {
  // A k2DD image has 164 tracks, slots 0 to 163, so these values lie past the end or below zero.
  for (int slot : {200, 168, -1, -5}) {
    image.SelectTrack(slot);
    EXPECT_EQ(image.AddSector(256), nullptr) << slot;
    EXPECT_EQ(image.SectorCount(), 0) << slot;
    EXPECT_EQ(image.NextSector(), nullptr) << slot;
    EXPECT_FALSE(image.FindSector(0, 0)) << slot;
    EXPECT_FALSE(image.RebuildTrack(1, 1)) << slot;
    EXPECT_EQ(image.GetTrack(slot), nullptr) << slot;
  }
}

TEST_F(FloppyImageTest, GrowSectorTakesTheRoomOfTheFollowingSector) {
  FloppySector* first = image.GetTrack(4);
  // The first sector needs 256 more bytes, exactly what the second one occupies, so the second
  // leaves the list and the third stays.
  EXPECT_TRUE(image.GrowSector(first, 512));
  EXPECT_EQ(first->size, 512u);
  EXPECT_EQ(TrackIDs(image, 4), (std::vector<uint32_t>{ID(2, 0, 1, 1), ID(2, 0, 3, 1)}));
  EXPECT_EQ(image.NextSector()->id, ID(2, 0, 3, 1));  // the cursor is on what follows

  // The last sector has nothing after it: growing is measured against the track's capacity.
  FloppySector* last = first->next;
  EXPECT_TRUE(image.GrowSector(last, 1024));
  // False here doesn't mean unchanged: 8192 exceeds the 6250 capacity, yet the sector takes the
  // new size. A caller that must keep the old sector asks GrowthFits beforehand.
  EXPECT_FALSE(image.GrowSector(last, 8192));
  EXPECT_EQ(last->size, 8192u);
}

TEST(FloppyImageCapacity, DependsOnTheType) {
  FloppyImage image;
  struct { int type; uint32_t capacity; int tracks; } cases[] = {{FloppyImage::k2D, 6250, 84},
                                                                  {FloppyImage::k2DD, 6250, 164},
                                                                  {FloppyImage::k2HD, 10416, 164}};
  for (auto c : cases) {
    // The same object is initialised again for each case, so Init has to replace the previous type
    // and its limits. The second argument sets the read-only state.
    image.Init(c.type, true);
    EXPECT_EQ(image.Capacity(), c.capacity);
    EXPECT_EQ(image.GetTrackCount(), c.tracks);
    EXPECT_TRUE(image.IsReadOnly());
  }
}

class FloppyDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image.Init(FloppyImage::k2DD, false);
    drive.Init(nullptr, 0);
    drive.Mount(&image);
    // The 0xEE filler shows which bytes a command left untouched.
    buffer.assign(FloppyDrive::kBufferSize, 0xEE);
  }
  // Puts sectors on the track the drive's head is over (cylinder 2, head 0 = slot 4).
  void Track(std::initializer_list<uint32_t> ids, uint32_t flags = 0x40, uint32_t size = 256) {
    image.SelectTrack(4);
    image.RebuildTrack(0, 0);
    // Fills count up from 1 in list order, so a data byte tells which sector a command used.
    uint8_t fill = 1;
    for (uint32_t id : ids) Add(image, id, flags, size, fill++);
    drive.Seek(2);
  }
  FloppyImage image;
  FloppyDrive drive;
  std::vector<uint8_t> buffer;
};

TEST_F(FloppyDriveTest, StatusWord) {
  EXPECT_EQ(drive.GetStatus(), 0x38u);  // ready, cylinder 0, two-sided
  drive.Seek(1);
  uint32_t id;
  // The track has no sectors, so only the side effect matters: bit 0 of the argument selects the
  // head, and the drive remembers it after the disk is gone.
  drive.ReadID(1, &id);  // head 1
  drive.Unmount();
  drive.Seek(0);
  // 0x20 ready, 0x10 cylinder 0 and 0x04 head 1. The 0x08 two-sided bit goes away with the disk,
  // while ready stays.
  EXPECT_EQ(drive.GetStatus(), 0x34u);
  image.Init(FloppyImage::k2D, true);
  drive.Mount(&image);
  drive.Seek(3);
  // 0x40 write-protected, 0x20 ready, 0x08 two-sided and 0x04 head 1; cylinder 3 clears 0x10.
  EXPECT_EQ(drive.GetStatus(), 0x6Cu);  // write-protected disk, head 1 still
}

TEST_F(FloppyDriveTest, EmptyDriveAnswersNoDisk) {
  drive.Unmount();
  uint32_t id = 0, length = 0;
  FloppyDrive::FormatParams params{nullptr, 1, 0, 0};
  // 0x140 isn't reserved for a missing disk: ReadID also gives it when no sector has the wanted
  // density, and ReadSector when the track is empty.
  EXPECT_EQ(drive.ReadID(0x40, &id), 0x140u);
  EXPECT_EQ(drive.FindID(0x40, 0), 0x140u);
  EXPECT_EQ(drive.ReadSector(0x40, 0, buffer.data()), 0x140u);
  EXPECT_EQ(drive.WriteSector(0x40, 0, buffer.data(), 256, false), 0x140u);
  EXPECT_EQ(drive.FormatTrack(0x40, &params), 0x140u);
  EXPECT_EQ(drive.MakeTrackImage(0x40, buffer.data(), &length), 0x140u);
}

TEST_F(FloppyDriveTest, ReadIDGivesTheIDsInTurnOfTheWantedDensity) {
  Track({ID(2, 0, 1, 1), ID(2, 0, 2, 1)});
  uint32_t id = 0;
  EXPECT_EQ(drive.ReadID(0x00, &id), 0x140u);  // single density wanted
  // The failed single-density attempt hasn't disturbed the order, so the first sector still comes
  // first. The third successful read wraps round to it.
  EXPECT_EQ(drive.ReadID(0x40, &id), 0u);
  EXPECT_EQ(id, ID(2, 0, 1, 1));
  EXPECT_EQ(drive.ReadID(0x40, &id), 0u);
  EXPECT_EQ(id, ID(2, 0, 2, 1));
  EXPECT_EQ(drive.ReadID(0x40, &id), 0u);
  EXPECT_EQ(id, ID(2, 0, 1, 1));
}

TEST_F(FloppyDriveTest, ReadSectorResults) {
  struct Case {
    const char* what;
    uint32_t trackCylinder;
    uint32_t flags;
    uint32_t wanted;
    uint32_t status;
  } cases[] = {
      {"found", 2, 0x40, ID(2, 0, 5, 1), 0},
      {"other cylinder", 3, 0x40, ID(2, 0, 5, 1), 0x100440},
      {"cylinder 0xFF", 0xFF, 0x40, ID(2, 0, 5, 1), 0x20440},
      {"other record", 2, 0x40, ID(2, 0, 9, 1), 0x440},
      {"data error", 2, 0x42, ID(2, 0, 5, 1), 0x202040},
      {"deleted mark", 2, 0x41, ID(2, 0, 5, 1), 0x400000},
  };
  for (const Case& c : cases) {
    // The wanted record 5 is placed second, so a hit has to pass over record 4 and deliver fill 2.
    Track({ID(c.trackCylinder, 0, 4, 1), ID(c.trackCylinder, 0, 5, 1)}, c.flags);
    buffer.assign(buffer.size(), 0xEE);
    EXPECT_EQ(drive.ReadSector(0x40, c.wanted, buffer.data()), c.status) << c.what;
    if (c.status == 0) {
      EXPECT_EQ(buffer[0], 2) << c.what;  // the second sector's fill
      EXPECT_EQ(buffer[255], 2) << c.what;
      EXPECT_EQ(buffer[256], 0xEE) << c.what;
    }
  }
  Track({});
  EXPECT_EQ(drive.ReadSector(0x40, ID(2, 0, 1, 1), buffer.data()), 0x140u);
}

TEST_F(FloppyDriveTest, ReadSectorCopiesAtMost8192Bytes) {
  // N = 7 means 128 << 7 = 16384 bytes. The copy stops at 8192 and the status still reports
  // success, so a caller can't learn of the cut from it.
  Track({ID(2, 0, 1, 7)}, 0x40, 16384);
  EXPECT_EQ(drive.ReadSector(0x40, ID(2, 0, 1, 7), buffer.data()), 0u);
  EXPECT_EQ(buffer[8191], 1);
  EXPECT_EQ(buffer[8192], 0xEE);
}

TEST_F(FloppyDriveTest, WriteSectorGrowsIntoTheNextSectorAndCopiesOnlyWhatItIsGiven) {
  Track({ID(2, 0, 1, 2), ID(2, 0, 2, 1), ID(2, 0, 3, 1)});  // N = 2: 512 bytes
  std::vector<uint8_t> data(300, 0x5A);                      // less than the sector holds
  // The size written comes from N in the ID, 128 << 2 = 512, not from the 256 bytes the sector had
  // or the 300 supplied. The missing 256 bytes come from record 2.
  EXPECT_EQ(drive.WriteSector(0x40, ID(2, 0, 1, 2), data.data(), data.size(), true), 0u);
  FloppySector* s = image.GetTrack(4);
  EXPECT_EQ(s->size, 512u);
  EXPECT_EQ(s->flags, 0x41u);  // deleted mark, double density
  EXPECT_EQ(s->data[299], 0x5A);
  // Byte 300 lies in the part gained by growing and past the supplied data; it reads zero, not
  // leftovers of the swallowed sector.
  EXPECT_EQ(s->data[300], 0x00);
  EXPECT_EQ(TrackIDs(image, 4), (std::vector<uint32_t>{ID(2, 0, 1, 2), ID(2, 0, 3, 1)}));

  // A growth the track has no room for: nothing is written, nothing removed, and it fails.
  Track({ID(2, 0, 1, 4), ID(2, 0, 2, 1)});
  image.SelectTrack(4);
  EXPECT_FALSE(image.GrowthFits(image.GetTrack(4), 8192));
  EXPECT_TRUE(image.GrowthFits(image.GetTrack(4), 2048));
  Track({ID(2, 0, 1, 6), ID(2, 0, 2, 1)});  // N = 6: 8192 bytes on a track of 6250
  EXPECT_EQ(drive.WriteSector(0x40, ID(2, 0, 1, 6), buffer.data(), buffer.size(), false), 0x50u);
  EXPECT_EQ(image.GetTrack(4)->size, 256u);
  EXPECT_EQ(image.GetTrack(4)->data[0], 1);  // the sector's old contents
  EXPECT_EQ(TrackIDs(image, 4), (std::vector<uint32_t>{ID(2, 0, 1, 6), ID(2, 0, 2, 1)}));
  // Room enough: the sector grows over the one after it.
  Track({ID(2, 0, 1, 4), ID(2, 0, 2, 1)});  // N = 4: 2048 bytes
  // Record 2 gives up only 256 of the 1792 extra bytes; the rest is free track space. The source
  // buffer is longer than 2048 bytes, so here the sector size limits the copy.
  EXPECT_EQ(drive.WriteSector(0x40, ID(2, 0, 1, 4), buffer.data(), buffer.size(), false), 0u);
  EXPECT_EQ(image.GetTrack(4)->size, 2048u);
  EXPECT_EQ(image.GetTrack(4)->data[2047], 0xEE);
  EXPECT_EQ(TrackIDs(image, 4), (std::vector<uint32_t>{ID(2, 0, 1, 4)}));

  image.Init(FloppyImage::k2DD, true);
  // No sector with N = 8 was ever added, yet the answer is 0x240 and not a failed search: write
  // protection is tested first. The drive sees the new read-only state without a fresh Mount.
  EXPECT_EQ(drive.WriteSector(0x40, ID(2, 0, 1, 8), buffer.data(), buffer.size(), false), 0x240u);
}

TEST_F(FloppyDriveTest, FormatDropsWhatDoesNotFitFromTheFront) {
  std::vector<uint8_t> ids;
  for (int r = 1; r <= 26; r++) ids.insert(ids.end(), {2, 0, uint8_t(r), 1});
  FloppyDrive::FormatParams params{ids.data(), 1, 26, 0xE5};
  drive.Seek(2);
  EXPECT_EQ(drive.FormatTrack(0x40, &params), 0u);
  // Each sector costs its 256 bytes plus 64 of overhead, and a twentieth would need 6400. The
  // command writes the reduced count back into the caller's params.
  EXPECT_EQ(params.sc, 19u);  // 19 x 320 = 6080 of 6250
  // The pointer moves past the 7 dropped entries of 4 bytes each. It still points into the
  // caller's vector, which must outlive its use.
  EXPECT_EQ(params.ids, ids.data() + 7 * 4);
  std::vector<uint32_t> expected;
  for (int r = 8; r <= 26; r++) expected.push_back(ID(2, 0, r, 1));
  EXPECT_EQ(TrackIDs(image, 4), expected);
  EXPECT_EQ(image.GetTrack(4)->data[255], 0xE5);
  EXPECT_EQ(image.GetTrack(4)->flags, 0x40u);

  // Formatting with no sectors is valid and leaves the track empty.
  params = {ids.data(), 1, 0, 0};
  EXPECT_EQ(drive.FormatTrack(0x40, &params), 0u);
  EXPECT_EQ(image.GetTrack(4), nullptr);
}

TEST_F(FloppyDriveTest, TrackImageOfOneSector) {
  Track({ID(2, 0, 1, 1)});
  uint32_t length = 0;
  EXPECT_EQ(drive.MakeTrackImage(0x40, buffer.data(), &length), 0u);
  // One sector fills only a small part, but the length is the full track capacity, with 0x4E as
  // padding up to the end.
  EXPECT_EQ(length, 6250u);
  EXPECT_EQ(buffer[146 + 12 + 3], 0xFE);  // ID address mark
  EXPECT_EQ(buffer[205], 0xFB);           // data mark
  EXPECT_EQ(buffer[206], 1);              // the sector's data
  EXPECT_EQ(buffer[206 + 256], 0x4E);
  EXPECT_EQ(buffer[6249], 0x4E);

  uint32_t position = 0;
  // Position is both input and output: the search takes the next index entry from there and stores
  // its data offset. The status tells only whether that entry has the wanted ID, so position moves
  // on a mismatch too.
  EXPECT_EQ(drive.NextDiagSector(buffer.data(), &position, ID(2, 0, 1, 1)), 0u);
  EXPECT_EQ(position, 206u);
  position = 300;  // past the only sector: the first entry again
  EXPECT_EQ(drive.NextDiagSector(buffer.data(), &position, ID(2, 0, 9, 1)), 0x400u);
  EXPECT_EQ(position, 206u);

  Track({ID(2, 0, 1, 1)}, 0x41);
  EXPECT_EQ(drive.MakeTrackImage(0x40, buffer.data(), &length), 0u);
  EXPECT_EQ(buffer[205], 0xF8);  // deleted data mark

  Track({ID(2, 0, 1, 1)}, 0x48);
  EXPECT_EQ(drive.MakeTrackImage(0x40, buffer.data(), &length), 0x10140u);
  Track({});
  // An empty track gives 0x440 here, unlike the 0x140 that ReadSector returns for it.
  EXPECT_EQ(drive.MakeTrackImage(0x40, buffer.data(), &length), 0x440u);
}

TEST_F(FloppyDriveTest, TrackImageStaysInsideTheControllerBuffer) {
  // Sectors far larger than a track: the layout stops before the diagnostic index.
  std::vector<uint8_t> exact(FloppyDrive::kBufferSize);
  image.Init(FloppyImage::k2HD, false);
  Track({ID(2, 0, 1, 6), ID(2, 0, 2, 6), ID(2, 0, 3, 6)}, 0xC0, 8192);
  uint32_t length = 0;
  EXPECT_EQ(drive.MakeTrackImage(0xC0, exact.data(), &length), 0u);
  // The diagnostic index shares the buffer with the track bytes and starts at kDiagIndex; a longer
  // layout would collide with it. Three sectors of 8192 bytes far exceed the 10416 capacity.
  EXPECT_LE(length, FloppyDrive::kDiagIndex);
  uint32_t position = 0;
  EXPECT_EQ(drive.NextDiagSector(exact.data(), &position, ID(2, 0, 2, 6)), 0x400u);  // first entry
  // Steps off the entry just returned, so the next search moves on to the second sector.
  position++;
  EXPECT_EQ(drive.NextDiagSector(exact.data(), &position, ID(2, 0, 2, 6)), 0u);

  // A track of many small sectors: the index grows with them and still ends inside the buffer.
  image.SelectTrack(4);
  image.RebuildTrack(0, 0);
  // Record numbers run 0 to 255 and then repeat from 0 to 43. The sectors hold no data, so their
  // number, not their size, is what strains the layout and index.
  for (int i = 0; i < 300; i++) Add(image, ID(2, 0, i & 0xFF, 0), 0xC0, 0);
  EXPECT_EQ(drive.MakeTrackImage(0xC0, exact.data(), &length), 0u);
  // Close to the top of the 32-bit range and beyond any entry, so the search must wrap to the
  // first one, record 0, without arithmetic on the position overflowing.
  position = 0xFFFFFFF0;
  EXPECT_EQ(drive.NextDiagSector(exact.data(), &position, ID(2, 0, 0, 0)), 0u);
}

}  // namespace
