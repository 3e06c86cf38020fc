// tessic_vtool: analysis of one recorded telephone line.
//
// A host creates one tool per line with create_tessic_vtool(), passing its own
// IVaxoToolSink, then feeds the tool every line event (handle_line_event) and
// every record block of 160 signed 16-bit PCM samples at 8000 samples/s
// (handle_record_wave). The tool reports on-hook caller-ID FSK bytes, the
// carrier notice that precedes them and DTMF keys through the sink, and levels
// each record block in place with an AGC.
//
// Calling order
//   1. tool = create_tessic_vtool(sink, 0);        // one reference
//   2. tool->handle_line_event(TESSIC_EVENT_PLUG_IN);
//   3. line events and record blocks, in the order they occur on the line;
//   4. tool->release() once for the factory's reference and once per add_ref().
//   No call may follow the last release().
//
// Threading
//   - add_ref/release/ref_count may run on any thread; exactly one release()
//     sees the count reach 0 and destroys the tool.
//   - handle_record_wave and handle_line_event each hold a reference of their
//     own while they run. A release() made meanwhile (from a sink callback,
//     or on another thread) that gives back the host's last reference
//     returns 1, not 0: the tool lives until every running call has
//     returned, and the last of them destroys it. The host must not start a
//     new call after its last release().
//   - handle_line_event and handle_record_wave on one tool may be called from
//     different threads in any interleaving: the tool serialises them itself.
//     Two handle_record_wave calls of one line are still expected in stream
//     order (they are serialised, not reordered).
//   - The sink is called synchronously on the thread that made the call that
//     led to it, while that call holds the tool's lock. A sink call may
//     re-enter the same tool on the same thread: a line event sent from the
//     sink is applied as soon as the decoders are between samples (at the
//     latest when the outer call returns); a record block sent from the sink
//     is analysed for DTMF and levelled at once, but not decoded for caller
//     ID. At most 32 line events sent from the sink are applied per call of
//     the host (a plug-in asks the sink again, so a sink answering it with a
//     plug-in would never end); further ones are dropped. A sink call must not
//     wait for another thread that calls the same tool (that thread waits for
//     the lock the sink's caller holds).
//   - Distinct tools share nothing but the process-wide exception log.
//
// Record blocks
//   samples points at byte_count / 2 samples (rounded down) that the tool may
//   change in place. All of them go to the caller-ID decoder. DTMF detection
//   works on whole blocks of 160 samples and the AGC levels at most 160: a
//   longer block has its first 160 samples analysed and levelled; a block of
//   fewer than 160 samples is decoded for caller ID and levelled, and is not
//   analysed for DTMF (a partial block would bias the 20 ms analysis). A null
//   samples pointer or a byte_count below 2 does nothing. The tool never
//   reads or writes beyond byte_count.
//
// Failures
//   No error codes: handle_record_wave never throws. An exception thrown by the
//   sink is recorded in the exception log (folder "vaxo-log" beside the host's
//   executable); one thrown from a sink call made by handle_record_wave ends
//   there, one from a call made by a line-event handler goes back to the host
//   through handle_line_event (except from plug-in, which lets nothing out).
//   On 32-bit Windows no exception leaves the DLL. A structured exception
//   raised in the sink (another compiler's C++ exception, an access
//   violation) is caught by the DLL once the system has unwound the host's
//   frames, and logged and handled like a throwing sink above; a record block
//   the DLL cannot read and write is logged with its fault and not processed.
//   A host whose C++ exceptions are not structured exceptions (GCC's DWARF
//   unwinder) must not let them out of the sink.
#pragma once

#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define TESSIC_STDCALL __stdcall
#else
#define TESSIC_STDCALL
#endif

#if defined(_WIN32)
#define TESSIC_EXPORT
#else
#define TESSIC_EXPORT __attribute__((visibility("default")))
#endif

// Samples in a record block: 20 ms at 8000 samples/s, 320 bytes. DTMF
// detection works on whole blocks of this length, and the AGC levels at most
// this many samples of a block.
constexpr int32_t TESSIC_BLOCK_SAMPLES = 160;

// Event codes of IVaxoTool::handle_line_event; any other code is ignored.
enum : uint32_t {
  TESSIC_EVENT_PLUG_IN = 1,      // device plugged in
  TESSIC_EVENT_PLUG_OUT = 2,     // device removed
  TESSIC_EVENT_LINE_RESET = 3,   // line reset
  TESSIC_EVENT_RINGING = 4,      // line ringing
  TESSIC_EVENT_HOOK_OFF = 5,     // handset off hook
  TESSIC_EVENT_HOOK_ON = 6,      // handset back on hook
  TESSIC_EVENT_RING_CANCEL = 7,  // ringing cancelled
};

// DTMF key codes passed to IVaxoToolSink::on_dtmf_key: 0-9 the digit keys,
// 10-13 A-D, 14 the star key, 15 the hash key.

// Reference counting shared by the interfaces. Slots 0-2. (The name, leading
// underscore included, and the slot order are the binary interface hosts use.)
class _IUnknown {
 public:
  virtual int32_t add_ref() = 0;    // count after the increment
  virtual int32_t release() = 0;    // count after the decrement; 0 once destroyed
  virtual int32_t ref_count() = 0;  // current count
};

// The tool of one line. Slots 3-4 after _IUnknown's.
class IVaxoTool : public _IUnknown {
 public:
  // One record block; the AGC levels it in place before the call returns.
  virtual void handle_record_wave(int16_t* samples, uint32_t byte_count) = 0;
  // One line event (TESSIC_EVENT_*).
  virtual void handle_line_event(uint32_t code) = 0;
};

// Implemented by the host. The tool calls slots 0, 3, 4 and 5; the reserved
// slots keep their places in the table and are never called.
class IVaxoToolSink {
 public:
  // Asked once per plug-in: non-zero switches the AGC off until the next plug-in.
  virtual int32_t agc_disabled() = 0;
  virtual void reserved1() = 0;
  virtual void reserved2() = 0;
  // A confirmed DTMF key, 0..15.
  virtual void on_dtmf_key(uint32_t code) = 0;
  // The mark signal before a caller-ID message has been found.
  virtual void on_cid_carrier() = 0;
  // One caller-ID byte, 0..255, in order of arrival.
  virtual void on_cid_byte(uint32_t value) = 0;
  virtual void reserved6() = 0;
};

// The one exported function. sink may be null (the tool then reports nothing);
// flags is accepted and has no effect. Returns the tool with one reference.
// Throws std::bad_alloc when memory runs out.
extern "C" TESSIC_EXPORT IVaxoTool* TESSIC_STDCALL create_tessic_vtool(IVaxoToolSink* sink, int32_t flags);

#if !defined(_WIN32)
// Record blocks of several lines in one call: for i = 0..count-1, in that
// order, tools[i] takes blocks[i] of byte_counts[i] bytes exactly as
// tools[i]->handle_record_wave(blocks[i], byte_counts[i]) would take it: the
// same levelled samples, decoder and AGC state, sink calls in the same order,
// log records (a null tools[i] is skipped). On x86-64, where three or more
// lines of a group of 16 take whole blocks of 160 samples, their DTMF
// resonators, (where the AGC is on) their AGCs and (on hook) their
// caller-ID discriminators' feedback run side by side, which serves more
// lines per core than one call per line;
// every other line, every stage of a line where a sink callback of an
// earlier line in the call (or a line event) changed what that stage reads
// (its state, the block, the hook state), and every line on 32-bit x86
// takes the per-line path.
//
// Threading: as for handle_record_wave on each tool. The call takes each
// tool's lock while it copies that tool's block and AGC at the start of a
// group of lines, and again for the tool's turn; line events sent to the
// tools from other threads meanwhile are serialised with both, and what a
// line's stage ran ahead is dropped where such an event changed its input. The
// blocks must stay the host's own until the call returns (no other thread
// writes them), and the host keeps its references to the tools. The same
// tool may appear more than once (its blocks are taken in order). A sink
// callback may call this function, and any tool, as it may call
// handle_record_wave; a block sent from a sink to its own tool is a nested
// block (not decoded for caller ID). Memory: no allocation; about 65 KiB of
// stack.
//
// Not offered on Windows, where the DLL exports create_tessic_vtool alone: a
// host there calls handle_record_wave per line. A host that loads the
// library at run time looks the symbol up and loops over handle_record_wave
// where it is missing.
extern "C" TESSIC_EXPORT void tessic_handle_record_waves(IVaxoTool* const* tools, int16_t* const* blocks,
                                                         const uint32_t* byte_counts, uint32_t count);
#endif
