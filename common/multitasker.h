#pragma once
// Detection of DESQview and DoubleDOS and the yield after file operations.
// The kind is the one program-wide word: 0 none, 1 DESQview, 2 DoubleDOS.
// One Multitasker lives for a program run and is handed to every part that
// yields.
#include <cstdint>

#include "platform/machine.h"

namespace kq {

enum : uint16_t { kNoMultitasker = 0, kDesqview = 1, kDoubleDos = 2 };

class Multitasker {
 public:
  explicit Multitasker(Machine& machine) : machine_(machine) {}

  // KQREPACK's detection: DESQview presence call, then DoubleDOS.
  void detect();
  // KQMAIL's copy: asks DESQview for the video buffer first (from 0000:0000),
  // whether or not it is present, then detects as above.
  void detectKqmail();
  // Gives up the time slice; no interrupt at all when the kind is 0.
  void yield();

  uint16_t kind() const { return kind_; }
  void setKind(uint16_t kind) { kind_ = kind; }
  FarPtr videoBuffer() const { return video_; }
  void setVideoBuffer(FarPtr p) { video_ = p; }

  // A DESQview API call: the function wrapped in DESQview's stack switch
  // (INT 15h 101Ah, the function, 1025h); `regs` are the caller's and come
  // back with AX unchanged.
  void desqviewCall(uint16_t function, Regs& regs);

 private:
  void detectFrom(bool videoAsked);
  void askVideoBuffer();
  bool desqviewPresent();
  bool doubleDosPresent();
  Machine& machine_;
  uint16_t kind_ = kNoMultitasker;
  FarPtr video_{0xB800, 0};
};

}  // namespace kq
