// velloway in the private desktop.
