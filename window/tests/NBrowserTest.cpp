#include "window/NBrowser.h"
#include "foundation/prefs/AppHelpBridges.h"
#include "foundation/sheets/NImage.h"

#include <gtest/gtest.h>

TEST(NBrowser, SizeTextMatchesTheEngineBridge) {
    for (uint64_t bytes :
         {uint64_t(0), uint64_t(1000), uint64_t(1001), uint64_t(1572864), uint64_t(1610612736)}) {
        XString text;
        BrowserConvertSizeToXString(bytes, &text);
        EXPECT_EQ(NBrowser::ConvertSize(bytes), QString::fromUtf8(text.Text())) << bytes;
    }
    EXPECT_EQ(NBrowser::ConvertSize(1572864), "1.5 MB");
}

TEST(NImage, KeepsItsName) {
    // The pixels are QIcon's business (and need a GUI application); the name is what NImage adds.
    NImage image;
    EXPECT_TRUE(image.Name().isEmpty());
    EXPECT_TRUE(image.isNull());
    image.SetName("up_on");
    EXPECT_EQ(image.Name(), "up_on");
    NImage copy = image;
    EXPECT_EQ(copy.Name(), "up_on");
}
