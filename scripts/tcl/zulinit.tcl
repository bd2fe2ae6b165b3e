# zulinit.tcl: evaluated in every agent interpreter after the agent's commands
# are registered. Site-wide Tcl settings for job and event scripts go here.
# This copy is installed into $ZULMAR_HOME/network/agent/tcl by scripts/mkhome;
# edit that copy, not this one.

# Scripts see the agent's home as a variable.
if {[info exists ::env(ZULMAR_HOME)]} {
    set ::zulmar_home $::env(ZULMAR_HOME)
}
