// The dialog's thread against the audio thread, as a player runs them: one
// thread sits in configure acting as the user while another processes
// blocks. Built for ThreadSanitizer as well, which must report no race.
#include "config/resource.h"
#include "listener.h"
#include "platform/posix_dialog.h"
#include "plugin/module.h"
#include "signals.h"

#include <gtest/gtest.h>

namespace {

TEST(DialogConcurrency, ChangesAreHeardFromTheNextBlockWithoutRaces) {
    restoreDefaults(moduleEngine.parameters);
    EffectModule* module = moduleAt(0);
    module->sampleRate = 44100;
    module->channels = 2;
    module->blockFrames = 576;
    module->prepare(module);
    moduleEngine.parameters.takeChanges();

    AudioThread audio(module);
    ASSERT_TRUE(audio.heard());

    setDialogUser([&](HWND dialog) {
        audio.expect(Either);
        for (std::int32_t step : {12000, 6000, 1, 0}) scrollSlider(dialog, IDC_GAIN, step);
        audio.expect(Silence);
        EXPECT_TRUE(audio.heard()) << "gain 0 silences";

        // Other parameters and the quality change while the output stays
        // silent; every change races a block.
        for (std::int32_t step = 0; step <= 16384; step += 1024) {
            scrollSlider(dialog, IDC_AMOUNT, step);
            scrollSlider(dialog, IDC_TIME, 16384 - step);
            scrollSlider(dialog, IDC_LOWPASS, step / 2);
            SendMessageA(GetDlgItem(dialog, IDC_QUALITY_LOW + step % 3), BM_CLICK, 0, 0);
            std::this_thread::yield();
        }
        EXPECT_TRUE(audio.heard(1));

        audio.expect(Either);
        SendMessageA(GetDlgItem(dialog, IDC_RESET), BM_CLICK, 0, 0);
        audio.expect(Sound);
        EXPECT_TRUE(audio.heard()) << "Reset brings the default gain back";

        audio.expect(Either);
        scrollSlider(dialog, IDC_GAIN, 0, TB_ENDTRACK);
        audio.expect(Silence);
        EXPECT_TRUE(audio.heard());

        audio.expect(Either);
        SendMessageA(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
        audio.expect(Sound);
    });
    EXPECT_EQ(configure(module), 0);
    setDialogUser({});
    EXPECT_TRUE(audio.heard()) << "Cancel brings the opening gain back";
    audio.stop();

    EXPECT_EQ(audio.wrongBlocks.load(), 0);
    EXPECT_EQ(moduleEngine.parameters.get(Parameter::Gain), infoOf(Parameter::Gain).defaultValue);
    EXPECT_EQ(moduleEngine.parameters.get(Parameter::Amount), infoOf(Parameter::Amount).defaultValue);
    EXPECT_EQ(moduleEngine.parameters.get(Parameter::Quality), infoOf(Parameter::Quality).defaultValue);
}

}  // namespace
