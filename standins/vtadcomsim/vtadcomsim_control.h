/*
 * vtadcomsim_control.h - driving the virtual recorder plug-in.
 *
 * vtadcomsim (vtadcomsim.so / vtadcomsim.dll) is a device plug-in that plays
 * recorders and microphones from profile files (see PROFILES.md beside this
 * header). Its devices are the machine's, as real ones are: every process that
 * loads the plug-in with the same state folder (StatePath, below) sees the same
 * devices present, the same state, and every arrival, removal and report raised
 * by any process. Besides its VTSP_ exports it offers:
 *
 *  - the export "VtSimGetControl": a table of C functions (VTSIM_CONTROL below)
 *    that makes devices come and go, raises events and arranges failures. Tests
 *    load the module, call VTSP_Initialize as the component does, and drive the
 *    devices through this table; `vtsp sim` does the same from a process of its
 *    own, with or without any other process running.
 *
 * Sharing. The state folder holds "devices.json" (the devices present, made from
 * the start profiles when it is missing or the start configuration changed),
 * "events.log" (a journal of the events raised; each process watches the folder
 * with inotify on Linux and a change notification on Windows, and delivers the
 * events other processes raised), "failures.json" (the failures asked for) and a
 * folder per device. Writers hold a lock ("presence.lock", or the device
 * folder's "lock"; flock on Linux, LockFileEx on Windows) for each
 * read-modify-write and replace files by renaming a complete new one; a write to
 * a device's state is made on the state as the last writer of any process left
 * it, so no process's write reverts another's.
 *
 * Events (arrivals 1725, removals 1726, device-information changes 1729, other
 * status codes and error reports; button and accelerator events, see "press")
 * are delivered through the callbacks given to
 * VTSP_Initialize, always on the plug-in's own event thread, in the order they
 * were raised, never on the thread that asked for them. The plug-in holds none of
 * its locks while it calls back, so a callback may call any VTSP_ export.
 *
 * Registry: HKEY_CURRENT_USER "Software\Veltra\VirtualRecorder", read at every
 * VTSP_Initialize:
 *   "ProfilePath"  REG_SZ  A folder: every "*.json" file in it (not in subfolders),
 *                          in the order of their file names, is a device present
 *                          at start. Or one ".json" file. Missing: no device at
 *                          start (devices can still be attached).
 *   "StatePath"    REG_SZ  Folder of the devices' state (default: Linux
 *                          "$XDG_STATE_HOME/veltra/vtadcomsim", else
 *                          "~/.local/state/veltra/vtadcomsim"; Windows
 *                          "%LOCALAPPDATA%\Veltra\vtadcomsim"). Each device has a
 *                          folder named by its serial number holding "state.json"
 *                          (what clients wrote) and "volumes/<folder>/" (its
 *                          storage). The file "vtadcomsim.log" in this folder
 *                          collects every reported problem with its full text.
 *   ("ControlPath", which named the control channel of earlier versions, is
 *   not read: there is no channel, any process drives the devices.)
 *
 * ---- text protocol -----------------------------------------------------------
 * VTSIM_CONTROL.Command (and `vtsp sim`) take one command line (UTF-8) and give
 * one answer line. Every answer begins with "ok" or "error".
 * DEVICE is a serial number of an attached device or, when no serial matches, an
 * inner handle (decimal or 0x hexadecimal). CODE and PARAM are 32-bit numbers,
 * decimal or 0x hexadecimal.
 *
 *   ping                         -> ok vtadcomsim 1
 *   attach PATH                  -> ok HANDLE SERIAL
 *                                   error FILE: FIELD: REASON
 *       Loads the profile file PATH (the rest of the line; relative to the
 *       calling process's working folder) and raises 1725 for the new device.
 *   detach DEVICE                -> ok HANDLE SERIAL     (raises 1726)
 *   changed DEVICE CODE          -> ok HANDLE
 *       Raises 1729 "device information changed". CODE up to 0xFFFF is the
 *       object code and the parameter becomes 0x10000 | CODE (0x100: the whole
 *       device information, 0x301: the basic general setting, ...); a larger
 *       CODE is sent as the parameter unchanged.
 *   error DEVICE CODE [PARAM]    -> ok HANDLE    (an error report, PARAM default 0)
 *   notify DEVICE CODE [PARAM [TEXT]] -> ok HANDLE
 *       Any status report; TEXT (the rest of the line, at most 7 bytes are sent)
 *       goes in the 8-byte text field.
 *   list                         -> ok COUNT HANDLE:SERIAL ...   (internal device
 *                                   marked HANDLE:SERIAL:internal)
 *   state DEVICE                 -> ok JSON     (one line; the device's current
 *                                   state: identity, user ID, folder names, job
 *                                   number, mode, clock, download progress, ...)
 *   problems                     -> ok JSON     (array of the problems of the
 *                                   start profiles and of every problem text
 *                                   reported in this process since VTSP_Initialize)
 *   fail DEVICE EXPORT [MODE] CODE [--entry N] [--times N] [--delay MS]
 *   fail DEVICE EXPORT [MODE] --delay MS [--times N]
 *   fail DEVICE EXPORT [MODE] --detach [CODE] [--delay MS] [--times N]
 *                                -> ok DESCRIPTION
 *       From now on, in every process, a call of EXPORT (its name, with or
 *       without "VTSP_"; "*" for every export) for DEVICE (a serial number of an
 *       attached device) answers CODE (a failure code: a number or one of the
 *       names E_FAIL, E_POINTER, E_INVALIDARG, E_NOT_INITIALIZED, E_NO_DEVICE,
 *       E_NOT_SUPPORTED, E_NOT_FOUND, E_ACCESS_DENIED, E_WRITE_FAULT, E_TIMEOUT),
 *       N times in all (default: until cleared). MODE (refresh, reset, flush,
 *       get, set or 1 to 5) narrows a device-information export to one mode.
 *       --delay makes the call wait MS milliseconds first (alone: a slow
 *       device); --detach detaches the device during the call, which then
 *       answers CODE (default E_NO_DEVICE). --entry narrows an entry export
 *       (VDI_CommentInfo, the scene records, ...) to the call of that entry
 *       number.
 *   fail --clear [DEVICE]        -> ok   (every failure, or those of DEVICE)
 *   press DEVICE BUTTON [--release] [--count N]  -> ok HANDLE COUNT
 *       A button of a device with "buttons" (BUTTON: a name of buttons.h the
 *       profile's "buttons.names" lists, RECORD, PLAY, ...) goes down, or up
 *       with --release; the event's values are those buttons.h describes.
 *   event DEVICE V1 V2 V3 V4 [--count N]         -> ok HANDLE COUNT
 *       A button event with the four values as they are.
 *   accelerator DEVICE P1 P2 P3 [--count N]      -> ok HANDLE COUNT
 *       An accelerator event (P1 at most 0xFFFF) of a device with
 *       "microphoneConfiguration".
 *     With --count N (at most 1000000) N events are raised at once, the third
 *     value counting up from the one given (a burst). Button and accelerator
 *     events reach, in every process, the registration of the device made there
 *     (VTSP_HID_EnableButtonNotification, VTSP_LVM_SetAcceleratorCallback) on
 *     the plug-in's event thread, in the order raised, queued without limit;
 *     with no registration when its turn comes an event is dropped. A
 *     registration replaces the device's earlier one in that process; a
 *     disable (or the null record of SetAcceleratorCallback) ends it, and so do
 *     the delivery of the device's removal and VTSP_Terminate. A callback
 *     already under way when a registration ends still completes: the exports
 *     never wait for the event thread, so a callback may call them.
 *   failures                     -> ok JSON     (the failures asked for)
 *   calls on | clear             -> ok PATH     (starts the call log afresh)
 *   calls off                    -> ok          (stops it; the file is removed)
 *       The call log "calls.log" in the state folder: while it exists, every
 *       process appends one line per call of a VTSP_VDI_ record or entry export:
 *         HANDLE EXPORT MODE ENTRY RESULT PAYLOAD
 *       EXPORT without "VTSP_"; MODE refresh, reset, flush, get or set; ENTRY
 *       the entry number or "-"; RESULT as 0x%08X; PAYLOAD what a set or flush
 *       sends: "-" (none), the record's dwSize bytes in hexadecimal, or a text
 *       in double quotes (UTF-8, \" and \\ escaped).
 * Unknown commands and bad arguments: "error " and a reason.
 * ------------------------------------------------------------------------------
 *
 * Result codes of the plug-in's exports and of the control functions (negative:
 * failure); the exports answer the VTSIM_E_ codes below.
 */
#ifndef VTADCOMSIM_CONTROL_H
#define VTADCOMSIM_CONTROL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VTSIM_S_OK 0
#define VTSIM_E_FAIL ((int32_t)0x80004005)              /* unexpected failure */
#define VTSIM_E_POINTER ((int32_t)0x80004003)           /* a required pointer is null */
#define VTSIM_E_INVALIDARG ((int32_t)0x80070057)        /* an argument is out of range */
#define VTSIM_E_NOT_INITIALIZED ((int32_t)0x8007139F)   /* called before VTSP_Initialize */
#define VTSIM_E_NO_DEVICE ((int32_t)0x8007048F)         /* unknown or detached inner handle */
#define VTSIM_E_NO_MORE_ITEMS ((int32_t)0x80070103)     /* VTSP_EnumDeviceInfo: no further device */
#define VTSIM_E_NOT_SUPPORTED ((int32_t)0x80070032)     /* the device lacks this function or record */
#define VTSIM_E_NOT_FOUND ((int32_t)0x80070490)         /* no such entry, folder or volume */
#define VTSIM_E_ACCESS_DENIED ((int32_t)0x80070005)     /* a read-only record was written */
#define VTSIM_E_INSUFFICIENT_BUFFER ((int32_t)0x8007007A) /* text does not fit; length tells */
#define VTSIM_E_WRITE_FAULT ((int32_t)0x8007001D)       /* the device state could not be saved */
#define VTSIM_E_BAD_PROFILE ((int32_t)0x8007000D)       /* a profile was refused (control functions) */
#define VTSIM_E_ALREADY_EXISTS ((int32_t)0x800700B7)    /* a device with this serial number is attached */
#define VTSIM_E_TIMEOUT ((int32_t)0x800705B4)           /* WaitIdle: events still pending */

/* Code of the error report raised for a refused profile (or an unreadable state
 * file), in every process: inner handle 0 (a refused profile has no device; for a
 * state file, the device's handle), parameter the problem's number in the state
 * folder's list (1, 2, ...; the list begins afresh when the start configuration
 * changes). The problem's text, "FILE: FIELD: REASON", is in the "problems"
 * answer and in vtadcomsim.log; VTSIM_CONTROL.Problems gives those this process
 * met since VTSP_Initialize. */
#define VTSIM_ERROR_PROFILE 0xA0DA0001u

/* Version of the control table; later versions only append functions. */
#define VTSIM_CONTROL_VERSION 3u

/* A failure on demand (VTSIM_CONTROL.Fail); see the "fail" command. */
#define VTSIM_FAIL_DETACH 1u /* the device is detached during the call */
typedef struct VTSIM_FAILURE {
  uint32_t cbSize;            /* sizeof(VTSIM_FAILURE) */
  const char* serialNumber;   /* of an attached device */
  const char* exportName;     /* "VTSP_DVR_SetUserID" (the prefix may be left out); "*": every export */
  uint32_t mode;              /* device-information exports: VDI_MODE_ 1 to 5; 0: any call */
  int32_t code;               /* the failure code the call answers; 0: it goes on after the delay */
  uint32_t times;             /* calls that fail, counted over every process; 0: until cleared */
  uint32_t delayMilliseconds; /* the call waits this long first */
  uint32_t flags;             /* VTSIM_FAIL_ */
} VTSIM_FAILURE;

/* In-process control. Text arguments and answers are UTF-8. Message and text
 * buffers receive a zero-terminated text cut to their capacity (in bytes); the
 * optional length receives the full length the text has (without terminator). */
typedef struct VTSIM_CONTROL {
  uint32_t cbSize;  /* sizeof(VTSIM_CONTROL) of the plug-in's version */
  uint32_t version; /* VTSIM_CONTROL_VERSION */

  /* Loads a profile file and attaches its device (raises 1725). On success
   * *innerHandle receives the new device's handle. A refused profile gives
   * VTSIM_E_BAD_PROFILE, its text "FILE: FIELD: REASON" in message and an error
   * report VTSIM_ERROR_PROFILE to the component. message and innerHandle may be
   * null. */
  int32_t (*Attach)(const char* profilePath, uint32_t* innerHandle, char* message, uint32_t capacity);
  /* Detaches a device (raises 1726 after the device stopped answering). */
  int32_t (*Detach)(uint32_t innerHandle);
  /* The handle of the attached device with this serial number. */
  int32_t (*FindBySerial)(const char* serialNumber, uint32_t* innerHandle);
  /* Raises 1729; code as for the "changed" command. */
  int32_t (*Changed)(uint32_t innerHandle, uint32_t code);
  /* Raises an error report (code, handle, parameter). */
  int32_t (*Error)(uint32_t innerHandle, uint32_t code, uint32_t parameter);
  /* Raises any status report; text null or at most 7 bytes (longer is cut). */
  int32_t (*Notify)(uint32_t innerHandle, uint32_t code, uint32_t parameter, const char* text);
  /* Runs one line of the text protocol and returns its answer line. */
  int32_t (*Command)(const char* line, char* answer, uint32_t capacity, uint32_t* length);
  /* The device's current state as one JSON document (as the "state" command). */
  int32_t (*State)(uint32_t innerHandle, char* json, uint32_t capacity, uint32_t* length);
  /* Every problem text reported since VTSP_Initialize, one per line. */
  int32_t (*Problems)(char* text, uint32_t capacity, uint32_t* length);
  /* Waits until every event raised so far has been delivered (0: do not wait). */
  int32_t (*WaitIdle)(uint32_t timeoutMilliseconds);
  /* Earlier versions' control channel: always VTSIM_E_NOT_SUPPORTED, with the
   * reason in the buffer. */
  int32_t (*ControlPath)(char* text, uint32_t capacity, uint32_t* length);

  /* Version 2 */
  /* Arranges a failure for every process (message: its description, or why it
   * was refused). Works whether or not the plug-in is initialised. */
  int32_t (*Fail)(const VTSIM_FAILURE* failure, char* message, uint32_t capacity);
  /* Clears the failures of one device (serial number), or every one (null). */
  int32_t (*ClearFailures)(const char* serialNumber);

  /* Version 3 */
  /* Raises `count` button events (1 or more) with the four values, value 3
   * counting up from v3, for every process (as the "event" command). */
  int32_t (*Button)(uint32_t innerHandle, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4, uint32_t count);
  /* Raises `count` accelerator events, p3 counting up (as "accelerator"). */
  int32_t (*Accelerator)(uint32_t innerHandle, uint16_t p1, uint32_t p2, uint32_t p3, uint32_t count);
} VTSIM_CONTROL;

/* The export "VtSimGetControl". */
typedef const VTSIM_CONTROL* (*VTSIM_PFN_GetControl)(void);
#define VTSIM_GET_CONTROL_EXPORT "VtSimGetControl"

#ifdef __cplusplus
}
#endif

#endif /* VTADCOMSIM_CONTROL_H */
