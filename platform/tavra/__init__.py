"""Stand-in of the host application package (only what the plug-ins use)."""
