// What the probe DLL (a stand-in for the add-in: the Win32 layer and the About box linked
// into a DLL) reports to the test program that loads it. Plain C data: it crosses the
// module boundary.
#pragma once
#include <windows.h>

// One call into the DLL, made as the add-in's weight call will be: a dispatcher on the
// calling thread for the call's duration, a form shown modally, a timer, a pacing thread
// whose steps are synchronised onto the calling thread, the About box, then the layer's
// teardown.
struct TProbeCall {
    int DispatcherWasCurrent;      // TDispatcher::Current() was the call's dispatcher
    int DispatcherGoneAfter;       // and no dispatcher was current once it ended
    int Steps;                     // synchronised steps served during the modal shows
    int StepsOffThread;            // of them, run on another thread than the caller's
    int StepsDuringAbout;          // served while the About box's modal loop ran
    int Ticks;                     // timer events
    int TicksOffThread;            // of them, on another thread than the caller's
    int ModalResult;               // of the probe form
    int AboutClosedByTimer;        // the About box was shown and closed from a timer event
    int DestroyServedWaitingStep;  // freeing the thread while its step waited ran that step
    int ClassesUnderDll;           // the form's class is the DLL's, not the program's
    int ShutdownOk;                // ShutdownWindowLayer took every class back
    wchar_t ProgramFolder[MAX_PATH];
    wchar_t Error[512];            // the text of an exception that ended the call, or empty
};

// The errors of the misuse cases, empty where no error came.
struct TProbeMisuse {
    wchar_t NoDispatcherSync[512];     // a thread created where no dispatcher lives
    int NoDispatcherSyncRan;           // its synchronised call ran anyway
    wchar_t EndedDispatcherSync[512];  // a thread whose dispatcher ended before it synchronised
    int EndedDispatcherSyncRan;
    wchar_t NoDispatcherTimer[512];    // a timer created where no dispatcher lives
};

typedef void (*TProbeCallFn)(TProbeCall* report);
typedef void (*TProbeMisuseFn)(TProbeMisuse* report);
