#include "window/NBrowser.h"
#include "window/NImage.h"

#include "foundation/prefs/AppHelpBridges.h"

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
    NImage image(QImage(4, 4, QImage::Format_ARGB32));
    EXPECT_TRUE(image.Name().isEmpty());
    image.SetName("up_on");
    EXPECT_EQ(image.Name(), "up_on");
    NImage copy = image;
    EXPECT_EQ(copy.Name(), "up_on");
    EXPECT_EQ(copy.width(), 4);
}
