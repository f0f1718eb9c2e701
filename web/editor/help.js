  // ---- help ----

  function showFormatHelp() {
    ui.formatHelpDialog.showModal();
    ui.formatHelpClose.focus();
  }
