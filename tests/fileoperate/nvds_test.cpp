// Bluetooth NVDS-area patch of a core firmware image.
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

#include "fileoperate/binfileoperate.h"
#include "testsupport.h"

namespace {

QByteArray entry(uint16_t tag, const QByteArray& value)
{
    QByteArray e;
    e.append(char(tag & 0xFF)).append(char(tag >> 8));
    e.append(char(value.size() & 0xFF)).append(char(value.size() >> 8));
    return e + value;
}

// An image for flash-size code k, `size` bytes (default: the whole flash), with `list` as the
// NVDS entry list behind the header and 0x5A everywhere else.
QByteArray image(int k, const QByteArray& list, int size = -1)
{
    const int flash = 262144 << k;
    QByteArray d(size < 0 ? flash : size, '\x5A');
    d[0x119] = char(0xF8 | k);  // only the low three bits count
    const int area = flash - 16384;
    if (d.size() >= area + 8)
        d.replace(area, 8, "QM771402");
    if (d.size() >= area + 8 + list.size())
        d.replace(area + 8, list.size(), list);
    return d;
}

class NvdsTest : public FileTest {
protected:
    // Patches name.bin; on success returns the patched copy.
    bool patch(const QByteArray& img, const QString& name, const QString& addr, QByteArray* result = nullptr)
    {
        writeFile(path("bt.bin"), img);
        p = path("bt.bin");
        const bool ok = vzBinFileOperate::modifyBTNameAddr(p, name, addr);
        if (ok && result)
            *result = readFile(p);
        return ok;
    }
    // The list area of a patched image.
    static QByteArray list(const QByteArray& img, int k) { return img.mid((262144 << k) - 16376); }

    QString p;
    LogCapture log;
};

TEST_F(NvdsTest, HeaderPositionFollowsTheFlashSizeCode)
{
    const QByteArray expectedList = entry(0xCF10, "dev") + entry(0xCF11, QByteArray("\x34\x12\0\0\0\0", 6));
    // Code 4 needs the third bit: 4 MiB, header at 0x3FC000.
    for (int k : {0, 2, 4}) {
        SCOPED_TRACE(k);
        QByteArray out;
        ASSERT_TRUE(patch(image(k, entry(0xFFFF, QByteArray())), "dev", "1234", &out)) << log.dump();
        const int list = k == 0 ? 0x3C008 : k == 2 ? 0xFC008 : 0x3FC008;
        EXPECT_EQ(out.mid(list - 8, 8), QByteArray("QM771402"));
        EXPECT_EQ(out.mid(list, expectedList.size()).toHex(), expectedList.toHex());
        // The end marker comes back through the blanking, to the end of the area.
        EXPECT_EQ(out.mid(list + expectedList.size()),
                  QByteArray(out.size() - list - expectedList.size(), char(0xFF)));
        EXPECT_EQ(out.left(list - 8), image(k, QByteArray()).left(list - 8));
    }
}

TEST_F(NvdsTest, AddressTextBecomesSixBytesLeastSignificantFirst)
{
    const struct {
        const char* text;
        QByteArray value;
    } cases[] = {
        {"1234", QByteArray("\x34\x12\0\0\0\0", 6)},
        {"0A1B2C3D4E5F", QByteArray("\x5F\x4E\x3D\x2C\x1B\x0A", 6)},
        {"a1b2c3d4e5f6", QByteArray("\xF6\xE5\xD4\xC3\xB2\xA1", 6)},
        {"", QByteArray(6, '\0')},
        {"123", QByteArray("\x23\x01\0\0\0\0", 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QByteArray out;
        ASSERT_TRUE(patch(image(0, entry(0xFFFF, QByteArray())), "", c.text, &out));
        EXPECT_EQ(list(out, 0).left(14).toHex(), (entry(0xCF10, QByteArray()) + entry(0xCF11, c.value)).toHex());
    }
}

TEST_F(NvdsTest, EntriesAreReplacedInPlaceAndLaterOnesShift)
{
    const QByteArray before = entry(0x0001, "ab") + entry(0xCF10, "hello") + entry(0x0002, "xyz") +
                              entry(0xCF11, QByteArray(6, '\x77')) + entry(0x0003, "q") + entry(0xFFFF, QByteArray());
    QByteArray out;
    ASSERT_TRUE(patch(image(0, before), "abcdefgh", "1234", &out));
    const QByteArray after = entry(0x0001, "ab") + entry(0xCF10, "abcdefgh") + entry(0x0002, "xyz") +
                             entry(0xCF11, QByteArray("\x34\x12\0\0\0\0", 6)) + entry(0x0003, "q");
    EXPECT_EQ(list(out, 0).left(after.size()).toHex(), after.toHex());
    // The entry behind the name moved by the 3 bytes the name grew.
    EXPECT_EQ(list(out, 0).indexOf(entry(0x0002, "xyz")), before.indexOf(entry(0x0002, "xyz")) + 3);
    EXPECT_EQ(list(out, 0).mid(after.size(), 64), QByteArray(64, char(0xFF)));
}

TEST_F(NvdsTest, NonAsciiNameKeepsItsUtf8Bytes)
{
    QByteArray out;
    const QString name = QString::fromUtf8("K\xC3\xB6nig \xE2\x9C\x93");
    ASSERT_TRUE(patch(image(0, entry(0x0005, "v") + entry(0xFFFF, QByteArray())), name, "1", &out));
    EXPECT_EQ(list(out, 0).left(5 + 4 + 10).toHex(),
              (entry(0x0005, "v") + entry(0xCF10, name.toUtf8())).toHex());
}

TEST_F(NvdsTest, CopyGoesToTheTempFolderBesideTheProgram)
{
    const QByteArray img = image(0, entry(0xFFFF, QByteArray()));
    ASSERT_FALSE(QFileInfo::exists(path("temp")));
    ASSERT_TRUE(patch(img, "n", "1"));
    EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(path("temp/bt.bin")) +
                                   "_\\d\\d_\\d\\d_\\d\\d_temp\\.bin$")
                    .match(p)
                    .hasMatch())
        << p.toStdString();
    EXPECT_TRUE(log.has(google::GLOG_INFO, "temp path: " + p.toStdString()));
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(path("temp")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(readFile(path("bt.bin")), img);  // the input stays as it was
}

TEST_F(NvdsTest, BlankingStopsAtTheEndOfTheArea)
{
    // An image longer than its flash: the bytes behind the area are left alone.
    QByteArray longer = image(0, entry(0xFFFF, QByteArray())) + QByteArray(100, '\x42');
    QByteArray out;
    ASSERT_TRUE(patch(longer, "n", "1", &out));
    EXPECT_EQ(out.size(), longer.size());
    EXPECT_EQ(out.right(100), QByteArray(100, '\x42'));
    EXPECT_EQ(out.mid(262144 - 1), QByteArray("\xFF") + QByteArray(100, '\x42'));

    // A shorter one: blanking runs to the image's end.
    QByteArray shorter = image(0, entry(0xFFFF, QByteArray()), 262144 - 1000);
    ASSERT_TRUE(patch(shorter, "n", "1", &out));
    EXPECT_EQ(out.size(), shorter.size());
    EXPECT_EQ(out.right(900), QByteArray(900, char(0xFF)));
}

TEST_F(NvdsTest, ListWithoutEndMarkerGetsTheEntriesAppended)
{
    // Entries fill the area to its very end, no 0xFFFF: the walk runs off the end.
    const int room = 16376;
    QByteArray full = entry(0x0007, QByteArray(room - 4 - 20, '\x11'));
    full += entry(0x0008, QByteArray(20 - 4, '\x22'));
    ASSERT_EQ(full.size(), room);
    const QByteArray img = image(0, full);
    EXPECT_FALSE(patch(img, "", ""));  // the new entries do not fit any more
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "file config para failed"));
    EXPECT_EQ(p, path("bt.bin"));

    // The same with a name and an address entry among them: replaced where they stand.
    const QByteArray tail = entry(0xCF10, "abcde") + entry(0xCF11, QByteArray(6, '\x33'));
    const QByteArray head = entry(0x0007, QByteArray(room - 4 - tail.size(), '\x11'));
    QByteArray out;
    ASSERT_TRUE(patch(image(0, head + tail), "vwxyz", "", &out)) << log.dump();
    EXPECT_EQ(list(out, 0).toHex(), (head + entry(0xCF10, "vwxyz") + entry(0xCF11, QByteArray(6, '\0'))).toHex());
}

TEST_F(NvdsTest, RefusedImages)
{
    const QByteArray good = image(0, entry(0xFFFF, QByteArray()));
    QByteArray noHeader = good;
    noHeader.replace(0x3C000, 8, "QM771403");
    QByteArray cutEntry = image(0, entry(0x0001, "a"), 262144);
    cutEntry.replace(262144 - 2, 2, "\x01\x00");  // a tag in the last two bytes, its length beyond
    QByteArray longEntry = image(0, entry(0x0001, QByteArray(16, 'x')));
    longEntry[0x3C008 + 2] = char(0xFF);  // length 0x00FF... runs past the area
    longEntry[0x3C008 + 3] = char(0x7F);

    const struct {
        const char* what;
        QByteArray img;
        std::string message;
    } cases[] = {
        {"one byte under 16 KiB", QByteArray(16383, '\0'), "file data is invalid"},
        {"shorter than the list start", image(0, QByteArray(), 0x3C007),
         "file data parse failed file size:" + std::to_string(0x3C007) + " off:" + std::to_string(0x3C008)},
        {"no header", noHeader, "file data header parse failed"},
        {"entry head cut by the area end", cutEntry, "file config para failed"},
        {"entry value runs past the area", longEntry, "file config para failed"},
        {"list region empty", image(0, QByteArray(), 0x3C008), "file config para failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture l;
        EXPECT_FALSE(patch(c.img, "n", "1"));
        EXPECT_TRUE(l.has(google::GLOG_ERROR, c.message)) << l.dump();
        EXPECT_EQ(p, path("bt.bin"));
    }
    EXPECT_FALSE(QFileInfo::exists(path("temp")));

    p = path("none.bin");
    EXPECT_FALSE(vzBinFileOperate::modifyBTNameAddr(p, "n", "1"));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "download file not exsit"));
}

TEST_F(NvdsTest, RefusedNamesAndAddresses)
{
    const QByteArray good = image(0, entry(0xFFFF, QByteArray()));
    const struct {
        const char* what;
        QString name;
        QString addr;
    } cases[] = {
        {"13 digits", "n", "0123456789ABC"},
        {"not hex", "n", "12G4"},
        {"blank inside", "n", "12 4"},
        {"sign", "n", "-1"},
        {"name beyond the area", QString(16376, 'x'), "1"},
        {"name beyond its u16 length", QString(70000, 'x'), "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture l;
        EXPECT_FALSE(patch(good, c.name, c.addr));
        EXPECT_TRUE(l.has(google::GLOG_ERROR, "file config para failed"));
        EXPECT_EQ(p, path("bt.bin"));
    }
    // A name that just fits: the list fills the area exactly.
    QByteArray out;
    ASSERT_TRUE(patch(good, QString(16376 - 4 - 10, 'x'), "1", &out));
    EXPECT_EQ(list(out, 0).right(6), QByteArray("\x01\0\0\0\0\0", 6));
}

TEST_F(NvdsTest, UnknownProgramFolderFails)
{
    overrideProgramDir(QString());
    EXPECT_FALSE(patch(image(0, entry(0xFFFF, QByteArray())), "n", "1"));
    EXPECT_EQ(p, path("bt.bin"));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "get program path failed"));

    // A temp folder that cannot be made.
    overrideProgramDir(path("missing/deeper"));
    EXPECT_FALSE(patch(image(0, entry(0xFFFF, QByteArray())), "n", "1"));
    EXPECT_TRUE(log.hasPrefix(google::GLOG_ERROR, "make temp dir fail "));
}

}  // namespace
