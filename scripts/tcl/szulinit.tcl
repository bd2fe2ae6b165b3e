# szulinit.tcl: evaluated after zulinit.tcl in every agent interpreter; the
# place for a site's own procedures. Empty by default.
