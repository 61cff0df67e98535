// Which of ALSA's PCM hints become microphones, on the three kinds of
// machine people record on. The PulseAudio and PipeWire lists are what
// alsa-lib 1.2.8 hints with Debian's libasound2-plugins and the pulse or
// pipewire-alsa configuration (taken from snd_device_name_hint with those
// packages' files, no card present); the card list is what it hints for an
// HDA card with an analog codec and HDMI outputs, and a USB microphone.

#include "capture/audio/alsa_device_hints.hpp"

#include <gtest/gtest.h>

#include "device_printer.hpp"

namespace lumivare::capture {
namespace {

using Hints = std::vector<AlsaPcmHint>;
using Devices = std::vector<AudioDevice>;

// Expected for a hint that carries no direction at all, which is why most entries below, built
// without one, compare against this value when they are offered.
constexpr auto kBoth = AudioDirection::both;
constexpr auto kCapture = AudioDirection::capture;

// Leaving out the direction stands for a PCM that works both ways; "Input" is expected to come out
// as kCapture, and a hint marked "Output" is expected to be dropped. A description is always set
// here, so the cases without one build AlsaPcmHint directly.
AlsaPcmHint hint(std::string name, std::string description, std::optional<std::string> direction = std::nullopt) {
  return AlsaPcmHint{std::move(name), std::move(description), std::move(direction)};
}

// What libasound2-plugins adds on every machine that has it.
Hints alsa_plugins() {
  // None of these nine has a direction, so direction alone would let them all through. Only pulse
  // is expected back, which pins the choice to the name.
  return {
      hint("lavrate", "Rate Converter Plugin Using Libav/FFmpeg Library"),
      hint("samplerate", "Rate Converter Plugin Using Samplerate Library"),
      hint("speexrate", "Rate Converter Plugin Using Speex Resampler"),
      hint("jack", "JACK Audio Connection Kit"),
      hint("oss", "Open Sound System"),
      hint("pulse", "PulseAudio Sound Server"),
      hint("speex", "Plugin using Speex DSP (resample, agc, denoise, echo, dereverb)"),
      hint("upmix", "Plugin for channel upmix (4,6,8)"),
      hint("vdownmix", "Plugin for channel downmix (stereo) with a simple spacialization"),
  };
}

// Keeps the order of the parts and of the hints within them. The expected lists are compared
// element by element, so swapping two parts can change the result a machine must give.
Hints joined(std::initializer_list<Hints> parts) {
  Hints all;
  for (const Hints& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Has no direction either, so it has to be refused by name; the "null alone" machine checks
// exactly that.
const AlsaPcmHint kNull = hint("null", "Discard all samples (playback) or generate zero samples (capture)");
// The description is deliberately not the one in the hints below: whatever text a default hint
// brings, this fixed one is expected in its place.
const AudioDevice kDefault{"default", "Default Audio Device", kBoth};
const AudioDevice kPulse{"pulse", "PulseAudio Sound Server", kBoth};
const AudioDevice kPipeWire{"pipewire", "PipeWire Sound Server", kBoth};

// Of these 21 hints only two are expected back, the plughw entries of the analog codec and the USB
// microphone. The HDMI plughw is marked "Output", and the hw, sysdefault, front and dsnoop entries
// stay out even where they are marked "Input".
Hints cards() {
  const std::string analog = "HDA Intel PCH, ALC3246 Analog";
  const std::string usb = "USB PnP Sound Device, USB Audio";
  return {
      kNull,
      hint("hw:CARD=PCH,DEV=0", analog + "\nDirect hardware device without any conversions"),
      hint("plughw:CARD=PCH,DEV=0", analog + "\nHardware device with all software conversions"),
      hint("sysdefault:CARD=PCH", analog + "\nDefault Audio Device"),
      hint("front:CARD=PCH,DEV=0", analog + "\nFront output / input"),
      hint("surround21:CARD=PCH,DEV=0", analog + "\n2.1 Surround output to Front and Subwoofer speakers", "Output"),
      hint("surround40:CARD=PCH,DEV=0", analog + "\n4.0 Surround output to Front and Rear speakers", "Output"),
      hint("surround51:CARD=PCH,DEV=0", analog + "\n5.1 Surround output to Front, Center, Rear and Subwoofer speakers",
           "Output"),
      hint("surround71:CARD=PCH,DEV=0",
           analog + "\n7.1 Surround output to Front, Center, Side, Rear and Woofer speakers", "Output"),
      hint("dmix:CARD=PCH,DEV=0", analog + "\nDirect sample mixing device", "Output"),
      hint("dsnoop:CARD=PCH,DEV=0", analog + "\nDirect sample snooping device", "Input"),
      hint("hw:CARD=PCH,DEV=3", "HDA Intel PCH, HDMI 0\nDirect hardware device without any conversions", "Output"),
      hint("plughw:CARD=PCH,DEV=3", "HDA Intel PCH, HDMI 0\nHardware device with all software conversions", "Output"),
      hint("hdmi:CARD=PCH,DEV=0", "HDA Intel PCH, HDMI 0\nHDMI Audio Output", "Output"),
      hint("usbstream:CARD=PCH", "HDA Intel PCH\nUSB Stream Output"),
      hint("hw:CARD=Device,DEV=0", usb + "\nDirect hardware device without any conversions", "Input"),
      hint("plughw:CARD=Device,DEV=0", usb + "\nHardware device with all software conversions", "Input"),
      hint("sysdefault:CARD=Device", usb + "\nDefault Audio Device", "Input"),
      hint("front:CARD=Device,DEV=0", usb + "\nFront output / input", "Input"),
      hint("dsnoop:CARD=Device,DEV=0", usb + "\nDirect sample snooping device", "Input"),
      hint("usbstream:CARD=Device", "USB PnP Sound Device\nUSB Stream Output"),
  };
}

// Name and two-line description must match the plughw hint in cards() exactly, newline included.
const AudioDevice kAnalog{"plughw:CARD=PCH,DEV=0",
                          "HDA Intel PCH, ALC3246 Analog\nHardware device with all software conversions", kBoth};
const AudioDevice kUsb{"plughw:CARD=Device,DEV=0",
                       "USB PnP Sound Device, USB Audio\nHardware device with all software conversions", kCapture};

// The offered devices are listed in the order of the hints they come from; the name only labels a
// failure.
struct Machine {
  const char* name;
  Hints hints;
  Devices offered;
};

TEST(AlsaDeviceHints, OffersTheDefaultTheServersPcmAndEachCardsCaptureDevices) {
  const Hints pulse_default{hint("default", "Playback/recording through the PulseAudio sound server")};
  // The word "Output" in this description must not count: the direction field is empty, so the
  // default is still expected as kBoth.
  const Hints pipewire{hint("pipewire", "PipeWire Sound Server"),
                       hint("default", "Default ALSA Output (currently PipeWire Media Server)")};
  // For example, the plugins with PipeWire give 1 + 9 + 2 = 12 hints and three devices: pulse from
  // the plugins, then pipewire and default in the order of their hints. The cards alone bring no
  // default hint, and none may be invented.
  const std::vector<Machine> machines{
      {"PulseAudio", joined({{kNull}, alsa_plugins(), pulse_default}), {kPulse, kDefault}},
      {"PipeWire", joined({{kNull}, pipewire}), {kPipeWire, kDefault}},
      {"PipeWire with the ALSA plugins", joined({{kNull}, alsa_plugins(), pipewire}), {kPulse, kPipeWire, kDefault}},
      {"cards alone", cards(), {kAnalog, kUsb}},
      {"cards under PipeWire", joined({cards(), pipewire}), {kAnalog, kUsb, kPipeWire, kDefault}},
      {"nothing", {}, {}},
      {"null alone", {kNull}, {}},
  };
  for (const Machine& machine : machines) {
    // A mismatch does not end the loop, so one run reports every machine that differs.
    EXPECT_EQ(offered_capture_devices(machine.hints), machine.offered) << machine.name;
  }
}

TEST(AlsaDeviceHints, KeepsTheHintsNameAndDirectionAndNamesTheDefaultAsTheLayerDoes) {
  // A default without a description, and one a configuration marks as an
  // input, are still the default.
  EXPECT_EQ(offered_capture_devices({{"default", std::nullopt, std::nullopt}}), Devices{kDefault});
  // The text "Mine" gives way to the fixed description, while the direction from the hint
  // survives.
  EXPECT_EQ(offered_capture_devices({hint("default", "Mine", "Input")}),
            (Devices{{"default", "Default Audio Device", kCapture}}));
  // Only the default gets a substitute text; a missing description on another PCM stays missing.
  EXPECT_EQ(offered_capture_devices({{"pulse", std::nullopt, std::nullopt}}),
            (Devices{{"pulse", std::nullopt, kBoth}}));
  // A name that only starts like an offered one is not it.
  EXPECT_EQ(offered_capture_devices({hint("pulse:DEVICE=x", "PulseAudio"), hint("plughw:1,0", "Card 1"),
                                     hint("defaults", "x"), hint("pipewire2", "x")}),
            Devices{});
}

}  // namespace
}  // namespace lumivare::capture
