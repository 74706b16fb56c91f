// JavaScript of the threaded modules (linked in with --js-library).
mergeInto(LibraryManager.library, {
  // A thread that ends the process (the protocol loop on "quit" or at the
  // end of its input) hands the exit to the module's first thread and then
  // waits there to be ended with the others. Left to end by itself, its
  // stack would be handed back while a search still running reads from it.
  proc_exit__deps: ['$exitOnMainThread'],
  proc_exit: function(code) {
    if (ENVIRONMENT_IS_PTHREAD) {
      exitOnMainThread(code);
      var cell = new Int32Array(new SharedArrayBuffer(4));
      for (;;) Atomics.wait(cell, 0, 0);
    }
    procExit(code);
  },
});
