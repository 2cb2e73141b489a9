// The settings panel's message codes.
#pragma once

#include <SupportDefs.h>

enum : uint32 {
    // Root view: the "Options" pages and the "Default" button.
    kMsgShowBasic = 'swBA',
    kMsgShowAdvanced = 'swAD',
    kMsgDefaults = 'def1',
    // Basic page: the "Encoder Mode" items.
    kMsgModeQuality = 'swCQ',
    kMsgModeAverage = 'swAB',
    kMsgModeConstant = 'swCB',
    kMsgModeFirstPass = 'swD1',
    kMsgModeSecondPass = 'swD2',
    // Mode panels.
    kMsgQuantizer = 'CQV1',
    kMsgRateSlider = 'dtr1',
    kMsgRateText = 'dtr2',
    kMsgMaxQuality = 'mqt1',
    kMsgMinQuality = 'mqt2',
    kMsgLogText = 'fil1',
    kMsgChooseLog = 'fil2',
    kMsgSuppressText = 'spf1',
    kMsgGoalQuality = 'swBQ',
    kMsgGoalBitrate = 'swBF',
    kMsgSuppression = 'qual',
    // Advanced page.
    kMsgKeyFrameSpan = 'key1',
    kMsgSpeed = 0x00535651,  // "SVQ" in the low three bytes
    kMsgQuantH263 = 'swH2',
    kMsgQuantMPEG = 'swMP',
};

// The default first-pass log, a path of the platform.
extern const char kDefaultLogPath[];
