// zelmo-boot read: the FPDT and the FBPT as the tests lay them out, byte by byte at the
// ACPI specification's offsets, in files that stand in for the kernel's table and for /dev/mem.
#include "BootFiles.h"
#include "FpdtTables.h"
#include "RowName.h"
#include "Tools/ZelmoBoot/FpdtReader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace FpdtTables;

// One input the tool must refuse. Lay writes the files into the test's own folder and fills the
// command line; the test below runs the tool on it and holds the outcome against Status and
// Message. In the rows, status 1 goes with firmware that left nothing of ours to show, and status
// 2 with a table that is malformed or cannot be read.
struct READ_ROW {
  const char *Name;
  std::function<void(BootFolder &, std::vector<std::string> &)> Lay;  // files and arguments
  int Status;
  std::string Message;  // part of standard error
};

// The rows and tests below change single arguments by index: 2 is the FPDT's path, 4 the memory's,
// 6 the sysfs folder's. This call assigns the whole vector, so such a change has to come after it.
// The sysfs path names a folder that is not created here, so the kernel's own files cannot stand
// in for an FBPT that fails to read.
void Standard(BootFolder &Folder, std::vector<std::string> &Arguments, const Bytes &FpdtBytes, const Bytes &FbptBytes) {
  Arguments = {"read",
               "--fpdt",
               Folder.Write("FPDT", AsText(FpdtBytes)),
               "--memory",
               Folder.Write("mem", Memory(FbptBytes)),
               "--sysfs",
               Folder.Path("no-sysfs")};
}

const READ_ROW kRefusals[] = {
    {"no FPDT",
     [](BootFolder &Folder, std::vector<std::string> &Arguments) {
       Standard(Folder, Arguments, Fpdt(), SampleFbpt());
       Arguments[2] = Folder.Path("absent");
     },
     1, "no FPDT: the firmware published no Firmware Performance Data Table"},
    {"an FPDT without the basic boot pointer",
     [](BootFolder &Folder, std::vector<std::string> &Arguments) {
       Bytes Table = Fpdt();
       // The records begin after the 36-byte ACPI header, so this is the low byte of the first
       // record's type.
       Table[36] = 1;  // an S3 performance table pointer instead
       Standard(Folder, Arguments, Table, SampleFbpt());
     },
     1, "the FPDT points to no basic boot performance table: it holds none of our records"},
    {"an FBPT without our records",
     [](BootFolder &Folder, std::vector<std::string> &Arguments) {
       // The basic record alone makes a well-formed table, so this is status 1, nothing to show,
       // and not bad input.
       Standard(Folder, Arguments, Fpdt(), FBPT().Basic(1, 2, 3, 4, 5).Done());
     },
     1, "the FBPT holds none of our records"},
    {"another vendor's summary is not ours",
     [](BootFolder &Folder, std::vector<std::string> &Arguments) {
       // The false turns over the first byte of the summary's producer id. The log record after it
       // has our type and length, and still must not be taken for ours.
       Standard(Folder, Arguments, Fpdt(),
                FBPT().Basic(1, 2, 3, 4, 5).Summary(1, false).Log("T", "M", 1, 2, true).Done());
     },
     1, "the FBPT holds none of our records"},
    {"dev mem without the address",
     [](BootFolder &Folder, std::vector<std::string> &Arguments) {
       // The memory file ends at 0x7000 + 608 bytes, far below this address, so the file is there
       // but holds nothing at that place.
       Standard(Folder, Arguments, Fpdt(0x7FFFFFFF00), SampleFbpt());
     },
     2, "mem@0x7FFFFFFF00: the FBPT cannot be read"},
    {"no FBPT at the address",
     [](BootFolder &Folder, std::vector<std::string> &Arguments) {
       // Eight bytes early the reader meets the zeros that Memory puts before the table, where the
       // FBPT signature should be.
       Standard(Folder, Arguments, Fpdt(kFbptAddress - 8), SampleFbpt());
     },
     2, "the FPDT points to no FBPT"},
    {"a zeroed tail inside the FBPT's length",
     [](BootFolder &Folder, std::vector<std::string> &Arguments) {
       Bytes Table = SampleFbpt();
       // The sample table is 608 bytes, 0x260: 8 of header, 48 of basic record, 72 of summary and
       // four log records of 120. The zeros begin right there, so the next record's length reads
       // 0, and a reader that stepped by it would never advance.
       Table.resize(Table.size() + 120, 0);
       // The length at offset 4 grows to 728 with the table, else the zeros would lie outside it.
       Put(Table, 4, Table.size(), 4);
       Standard(Folder, Arguments, Fpdt(), Table);
     },
     2, ":+0x260: record length 0 is wrong"},
    {"a log record of the wrong length",
     [](BootFolder &Folder, std::vector<std::string> &Arguments) {
       Bytes Table = SampleFbpt();
       // The first log record starts at 8 + 48 + 72 = 128, the 0x80 of the message, and byte 2 of
       // a record is its length.
       Table[128 + 2] = 96;
       Standard(Folder, Arguments, Fpdt(), Table);
     },
     2, ":+0x80: the recorder's log record's length is 96, not 120"},
    {"a basic record of the wrong length",
     [](BootFolder &Folder, std::vector<std::string> &Arguments) {
       Bytes Table = SampleFbpt();
       // The basic record follows the 8-byte header, so its length byte is at 10.
       Table[8 + 2] = 40;
       Standard(Folder, Arguments, Fpdt(), Table);
     },
     2, ":+0x8: the basic boot performance record's length is 40, not 48"},
    {"a record running past the table",
     [](BootFolder &Folder, std::vector<std::string> &Arguments) {
       Standard(Folder, Arguments, Fpdt(), SampleFbpt());
       Bytes Table = SampleFbpt();
       // The length field drops to 558 while the bytes stay. The fourth log record starts at 128 +
       // 3 * 120 = 488, 0x1E8, and would end at 608, past the length given.
       Put(Table, 4, Table.size() - 50, 4);
       Standard(Folder, Arguments, Fpdt(), Table);
     },
     2, ":+0x1E8: record of type 0x3A01 and length 120 runs past the table's end"},
    {"the summary's count against the table's",
     [](BootFolder &Folder, std::vector<std::string> &Arguments) {
       Standard(Folder, Arguments, Fpdt(), FBPT().Basic(1, 2, 3, 4, 5).Summary(3).Log("T", "M", 1, 2, true).Done());
     },
     2, "the recorder's summary counts 3 records, the table holds 1"},
    {"an FPDT pointer record of the wrong length",
     [](BootFolder &Folder, std::vector<std::string> &Arguments) {
       // Twelve bytes leave no room for the address at offset 8, and Fpdt leaves it out, so the
       // length has to be refused before an address is taken from the record.
       Standard(Folder, Arguments, Fpdt(kFbptAddress, 12), SampleFbpt());
     },
     2, "FPDT:+0x24: the basic boot performance pointer record's length is 12, not 16"},
    {"an FPDT record past its length",
     [](BootFolder &Folder, std::vector<std::string> &Arguments) {
       Bytes Table = Fpdt();
       // The pointer record runs from 36 to 52, so a length of 50 cuts off its last two bytes
       // although the file has them.
       Put(Table, 4, 50, 4);
       Standard(Folder, Arguments, Table, SampleFbpt());
     },
     2, "FPDT:+0x24: record of type 0x0 and length 16 runs past the table's end"},
    {"an FPDT longer than its file",
     [](BootFolder &Folder, std::vector<std::string> &Arguments) {
       Bytes Table = Fpdt();
       // The length claims 8 bytes more than the file has: 36 of header and 16 of pointer record.
       Put(Table, 4, 60, 4);
       Standard(Folder, Arguments, Table, SampleFbpt());
     },
     2, "FPDT:+0x4: the FPDT's length 60 is not within its 52 bytes"},
    {"not an FPDT",
     [](BootFolder &Folder, std::vector<std::string> &Arguments) {
       Bytes Table = Fpdt();
       Table[0] = 'X';
       Standard(Folder, Arguments, Table, SampleFbpt());
     },
     2, "not an FPDT"},
};

class Read : public ::testing::TestWithParam<READ_ROW> {};

TEST_P(Read, RefusesWithItsMessageAndStatus) {
  BootFolder Folder;
  std::vector<std::string> Arguments;
  GetParam().Lay(Folder, Arguments);
  ZelmoBoot::BOOT_TOOL_IO Io;
  EXPECT_EQ(RunTool(Arguments, Io), GetParam().Status) << Io.Err;
  EXPECT_NE(Io.Err.find(GetParam().Message), std::string::npos) << Io.Err;
  // The first line end has to be the last character, so the refusal is a single, ended line. With
  // no output both sides would be npos and agree; the check above is what demands text.
  EXPECT_EQ(Io.Err.find('\n'), Io.Err.size() - 1) << "one line: " << Io.Err;
}

INSTANTIATE_TEST_SUITE_P(Inputs, Read, ::testing::ValuesIn(kRefusals), RowName());

// The kernel refuses /dev/mem with EACCES to a user who is not root and with EPERM when it is
// locked down; root reads any test file, so the refusal is the opener's.
struct REFUSAL_ROW {
  const char *Name;
  // What the replaced opener leaves in errno; Reason is the system's text for it, which the
  // message must quote.
  int Errno;
  const char *Reason;
};

class ReadRefused : public ::testing::TestWithParam<REFUSAL_ROW> {};

// Calls the reader itself and not the tool, since the opener is a field of the sources. The memory
// file is written whole, so the failure comes from the opener.
TEST_P(ReadRefused, SaysSoWithTheBadInputStatus) {
  BootFolder Folder;
  ZelmoBoot::FPDT_SOURCES Sources;
  Sources.Fpdt = Folder.Write("FPDT", AsText(Fpdt()));
  Sources.Memory = Folder.Write("mem", Memory(SampleFbpt()));
  Sources.Sysfs = Folder.Path("no-sysfs");
  const int Errno = GetParam().Errno;
  // Fails as open() does, with -1 and the cause in errno.
  Sources.OpenMemory = [Errno](const std::string &) {
    errno = Errno;
    return -1;
  };
  ZelmoBoot::FIRMWARE_BOOT Boot;
  ZelmoBoot::FPDT_ERROR Error;
  ASSERT_FALSE(ZelmoBoot::ReadFirmwareBoot(Sources, Boot, Error));
  EXPECT_EQ(Error.ExitStatus, 2);
  EXPECT_EQ(Error.Message(), Sources.Memory + "@0x7000: the FBPT refused (" + GetParam().Reason +
                                 "): reading it takes root, on a kernel that is not locked down and whose /dev/mem "
                                 "lets the reserved memory be read");
  EXPECT_FALSE(Boot.Basic.has_value()) << "no kernel files to fall back on";
}

INSTANTIATE_TEST_SUITE_P(Kernels, ReadRefused,
                         ::testing::Values(REFUSAL_ROW{"not root", EACCES, "Permission denied"},
                                           REFUSAL_ROW{"locked down", EPERM, "Operation not permitted"}),
                         RowName());

TEST(ReadFirmwareBoot, GivesTheBasicRecordTheTableAndTheReportsCsv) {
  BootFolder Folder;
  std::vector<std::string> Arguments;
  Standard(Folder, Arguments, Fpdt(), SampleFbpt());
  Arguments.insert(Arguments.end(), {"--csv", Folder.Path("marks.csv")});
  ZelmoBoot::BOOT_TOOL_IO Io;
  ASSERT_EQ(RunTool(Arguments, Io), 0) << Io.Err;
  EXPECT_EQ(Io.Err, "");
  // Region times are in ms from the earliest start. Stage20ms begins at 5015511000 ns against
  // SampleWork's 5000000000, which gives 15.511, and ends 19993000 ns later, 19.993. The capacity,
  // dropped marks and unmatched ends are the constants that Summary writes.
  for (const char *Line :
       {"  ResetEnd                           1000000000\n", "  ExitBootServicesExit               6500100000\n",
        "Recorder's records: 4 of 4 in the log (capacity 512), dropped marks 1, unmatched ends 2\n",
        "Boot timeline: 4 regions", "     0.000       35.561  ZelmoSampleClient    SampleWork  0x000000000E5E9A18\n",
        "    15.511       19.993    ZelmoSampleClient  Stage20ms   0x000000000E5E9A18\n"}) {
    EXPECT_NE(Io.Out.find(Line), std::string::npos) << Line << "\n" << Io.Out;
  }
  // The same regions in whole us, with CR LF line ends. Stage5ms starts 146000 ns after the first
  // region, hence 146, and lasts 5196000 ns, hence 5196. Its depth is 1 because it lies inside
  // SampleWork.
  EXPECT_EQ(BootFolder::Read(Folder.Path("marks.csv")),
            "start_us,duration_us,depth,module,token,handle,kind\r\n"
            "0,35561,0,ZelmoSampleClient,SampleWork,0x000000000E5E9A18,mark\r\n"
            "146,5196,1,ZelmoSampleClient,Stage5ms,0x000000000E5E9A18,mark\r\n"
            "5507,9998,1,ZelmoSampleClient,Stage10ms,0x000000000E5E9A18,mark\r\n"
            "15511,19993,1,ZelmoSampleClient,Stage20ms,0x000000000E5E9A18,mark\r\n");
}

// ns cut to whole units cannot give back the report's microseconds; the ticks can. Here the two
// say different things on purpose, to show which one the reader takes.
TEST(ReadFirmwareBoot, TakesTheCountersTicksOverTheNanosecondsWhenItsFrequencyIsKnown) {
  // By its ns the region lasts 6000 - 1000, 5 us. Log fills in ticks that agree with the ns, so
  // they are changed afterwards.
  Bytes Table = FBPT().Basic(1, 2, 3, 4, 5).Summary(1).Log("A", "M", 1000, 6000, true).Done();
  // Offset 112 of the log record at 128 is the end in ticks. It becomes 2000 + 14000 = 16000
  // against a start of 2000, and 14000 ticks at 2 GHz are 7 us.
  Put(Table, 128 + 112, 1000 * kTicksPerNanosecond + 7000 * kTicksPerNanosecond, 8);  // 7 us in ticks
  ZelmoBoot::FIRMWARE_BOOT Boot;
  ZelmoBoot::FPDT_ERROR Error;
  ASSERT_TRUE(ZelmoBoot::ParseFbpt(Table, "FBPT", Boot, Error)) << Error.Message();
  EXPECT_EQ(ZelmoBoot::RenderFirmwareBootCsv(Boot),
            "start_us,duration_us,depth,module,token,handle,kind\r\n0,7,0,M,A,0x000000000E5E9A18,mark\r\n");
  Put(Table, 56 + 24, 0, 8);  // the frequency not known: the ns serve
  // Boot is used again, so the single row expected below also shows that a parse replaces the
  // records of the one before.
  ASSERT_TRUE(ZelmoBoot::ParseFbpt(Table, "FBPT", Boot, Error)) << Error.Message();
  EXPECT_EQ(ZelmoBoot::RenderFirmwareBootCsv(Boot),
            "start_us,duration_us,depth,module,token,handle,kind\r\n0,5,0,M,A,0x000000000E5E9A18,mark\r\n");
}

// The table's line says which frequency the times use, as the summary says it was measured.
TEST(ReadFirmwareBoot, SaysWhereTheRecordersFrequencyCameFrom) {
  // Source and Frequency go into the summary, and Says is the end of the line they must lead to.
  // It begins at the unit, so the number before it is not checked here.
  struct ROW {
    std::uint32_t Source;
    std::uint64_t Frequency;
    const char *Says;
  };
  // A source the reader has no words for, 7, must not fail the parse. In the last row a frequency
  // of 0 outweighs the source: 1 would name the firmware's timer, but the times then come from the
  // ns.
  for (const ROW &Row : {ROW{0, kCounterHz, "MHz (the recorder's, measured against Stall)\n"},
                         ROW{1, kCounterHz, "MHz (the recorder's, measured against the firmware's timer)\n"},
                         ROW{7, kCounterHz, "MHz (the recorder's, measured in a way this reader does not know)\n"},
                         ROW{1, 0, "MHz (ns, the FPDT's; the recorder's unknown)\n"}}) {
    Bytes Table = FBPT().Basic(1, 2, 3, 4, 5).Summary(1).Log("A", "M", 1000, 6000, true).Done();
    // Both fields are counted from the summary's start at 8 + 48 = 56. Summary itself leaves the
    // source 0.
    Put(Table, 56 + 4, Row.Source, 4);
    Put(Table, 56 + 24, Row.Frequency, 8);
    ZelmoBoot::FIRMWARE_BOOT Boot;
    ZelmoBoot::FPDT_ERROR Error;
    ASSERT_TRUE(ZelmoBoot::ParseFbpt(Table, "FBPT", Boot, Error)) << Error.Message();
    EXPECT_NE(ZelmoBoot::RenderFirmwareBootTable(Boot).find(Row.Says), std::string::npos)
        << Row.Says << "\n"
        << ZelmoBoot::RenderFirmwareBootTable(Boot);
  }
}

TEST(ReadFirmwareBoot, StepsOverOtherRecordsAndKeepsAnOpenRegionOpen) {
  // The summary's 3 has to equal the log records of ours after it. The log record before it and
  // the one of type 0x3A05 do not count, and neither may stop the parse.
  const Bytes Table = FBPT()
                          .Add(Header(0x1000, 12, 1))  // a platform vendor's record
                          .Basic(1, 2, 3, 4, 5)
                          .Log("Early", "Someone", 1, 2, true)  // before our summary: not ours
                          .Summary(3)
                          .Add(Header(0x3A05, 20, 1))  // a type of ours we do not know yet
                          .Log("Loader", "Shell", 100000, 0, false)
                          .Log("StartImage", "vmlinuz", 150000, 0, false, 2)  // a boot record
                          .Log("Kernel", "Loader", 200000, 300000, true)
                          .Done();
  ZelmoBoot::FIRMWARE_BOOT Boot;
  ZelmoBoot::FPDT_ERROR Error;
  ASSERT_TRUE(ZelmoBoot::ParseFbpt(Table, "FBPT", Boot, Error)) << Error.Message();
  ASSERT_EQ(Boot.Records.size(), 3u);
  EXPECT_EQ(Boot.Records[0].Token, "Loader");
  EXPECT_FALSE(Boot.Records[0].Ended);
  EXPECT_EQ(Boot.Records[1].Kind, 2u);
  EXPECT_EQ(Boot.Records[2].EndNs, 300000u);
  EXPECT_NE(ZelmoBoot::RenderFirmwareBootTable(Boot).find("Boot records: 1 (images loaded, starts, connects)\n"
                                                          "  StartImage vmlinuz (open)\n"),
            std::string::npos)
      << "listed after the table, as the report lists them";
  // The boot record has no row and adds no depth. Loader is open, so its duration is empty, yet it
  // still encloses Kernel, which starts 100000 ns later, at 100 us and depth 1.
  EXPECT_EQ(ZelmoBoot::RenderFirmwareBootCsv(Boot),
            "start_us,duration_us,depth,module,token,handle,kind\r\n"
            "0,,0,Shell,Loader,0x000000000E5E9A18,mark\r\n"
            "100,100,1,Loader,Kernel,0x000000000E5E9A18,mark\r\n");
}

// /sys/firmware/acpi/fpdt as a kernel with CONFIG_ACPI_FPDT lays it out: the basic record's
// times under boot/, one number of ns and a line end in each file, and the suspend record's
// beside it.
void LayKernelFolder(BootFolder &Folder, const std::string &Replaced = {}, const std::string &With = {}) {
  // In the order of the basic record's five times, since the loop gives each file its value by
  // position.
  const char *const Names[] = {"firmware_start_ns", "bootloader_load_ns", "bootloader_launch_ns",
                               "exitbootservice_start_ns", "exitbootservice_end_ns"};
  std::filesystem::create_directories(Folder.Path("fpdt/boot"));
  std::filesystem::create_directories(Folder.Path("fpdt/suspend"));
  // The files hold 1000 to 5000, all different, so a time read from the wrong file shows. The file
  // named by Replaced gets With as it stands, with no line end added.
  for (std::size_t Index = 0; Index < 5; Index++) {
    Folder.Write(std::string("fpdt/boot/") + Names[Index],
                 Names[Index] == Replaced ? With : std::to_string((Index + 1) * 1000) + "\n");
  }
  for (const char *Name : {"resume_count", "resume_prev_ns", "resume_avg_ns"}) {
    Folder.Write(std::string("fpdt/suspend/") + Name, "0\n");
  }
}

// The kernel's files come in when the memory cannot be read. The basic record is printed, but the
// recorder's records are still missing, so the status stays 2 and standard error says what was
// left out.
TEST(ReadFirmwareBoot, RefusedMemoryStillShowsTheKernelsBasicRecord) {
  BootFolder Folder;
  std::vector<std::string> Arguments;
  Standard(Folder, Arguments, Fpdt(), SampleFbpt());
  Arguments[4] = Folder.Path("no-such-mem");
  LayKernelFolder(Folder);
  Arguments[6] = Folder.Path("fpdt");
  ZelmoBoot::BOOT_TOOL_IO Io;
  EXPECT_EQ(RunTool(Arguments, Io), 2);
  // The third file, bootloader_launch_ns, holds 3000 and has to come out as
  // OsLoaderStartImageStart. The FBPT's own basic record has quite other numbers, so these show
  // that the folder was read.
  for (const char *Line :
       {"  ResetEnd                                 1000\n", "  OsLoaderLoadImageStart                   2000\n",
        "  OsLoaderStartImageStart                  3000\n", "  ExitBootServicesEntry                    4000\n",
        "  ExitBootServicesExit                     5000\n"}) {
    EXPECT_NE(Io.Out.find(Line), std::string::npos) << Line << Io.Out;
  }
  EXPECT_NE(Io.Out.find("from " + Folder.Path("fpdt") + "/boot)"), std::string::npos) << Io.Out;
  EXPECT_NE(Io.Err.find("gives the basic record alone"), std::string::npos) << Io.Err;
}

// A file that is not one number of ns gives no basic record, rather than a wrong one.
TEST(ReadFirmwareBoot, KernelFilesThatHoldNoNumberGiveNoBasicRecord) {
  // In turn: an empty file, a line end alone, a sign, a letter after the digits, a space before
  // them, 2 to the power 64, which is one more than 64 bits hold, and a second number.
  for (const char *Content : {"", "\n", "-1\n", "12x\n", " 12\n", "18446744073709551616\n", "1\n2\n"}) {
    BootFolder Folder;
    // The other four files stay good, so one bad file is enough to drop the whole record.
    LayKernelFolder(Folder, "bootloader_launch_ns", Content);
    ZelmoBoot::FPDT_SOURCES Sources;
    Sources.Fpdt = Folder.Write("FPDT", AsText(Fpdt()));
    Sources.Memory = Folder.Path("no-such-mem");
    Sources.Sysfs = Folder.Path("fpdt");
    ZelmoBoot::FIRMWARE_BOOT Boot;
    ZelmoBoot::FPDT_ERROR Error;
    ASSERT_FALSE(ZelmoBoot::ReadFirmwareBoot(Sources, Boot, Error));
    EXPECT_FALSE(Boot.Basic.has_value()) << '"' << Content << '"';
    // The message must not offer a basic record that was not read.
    EXPECT_EQ(Error.Message().find("gives the basic record alone"), std::string::npos) << Error.Message();
  }
}

}  // namespace
