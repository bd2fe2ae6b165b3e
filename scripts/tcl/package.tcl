# package.tcl: the procedures that stage, register and install software
# packages with the software-management library. Evaluated by the library in
# each of its interpreters; installed into $ZULMAR_HOME/network/agent by
# scripts/mkhome.
#
#   stagePackage medium name ?product ...?
#       Stages the products (all of the medium's by default) as the package
#       tree [getPackageDir]/name and registers the package. Returns the tree.
#   installPackage packages products ?-interactive? ?-respfile file?
#                  ?-record file? ?-home directory?
#       Installs each registered package of the list into its product home:
#       -home, else the response file's [installer] home, else
#       $ZULMAR_HOME/products/<package>. An existing response file is the
#       installer's input and is never written; with -interactive and -record
#       its answers are copied to the record file. Without one the answers
#       are asked of ZMCallback and written to the record file (with
#       -interactive and -record) or to the named response file. After each
#       package a line "package NAME tree T response F home H" is appended to
#       the record file (as a comment when the file holds the answers, so it
#       can serve as a response file later), and ::installPackageHome(NAME)
#       is set to the home it went to. The products argument is kept for
#       callers that pass one; the staged tree says which products a package
#       holds.
#   ZMCallback tag flag item ...
#       The installer's questions (flag 1) and progress reports (flag 0), each
#       item {name {value ...}}. Returns the answers, each {name {value ...}}.
#       This default answers every question with its default; a site script
#       (mcinit.tcl) may define its own before this file is read.

if {[llength [info commands ZMCallback]] == 0} {
    proc ZMCallback {tag flag args} {
        if {$flag == 1} {
            return $args
        }
        return {}
    }
}

proc stagePackage {medium name args} {
    set dir [getPackageDir]
    createStagingArea $medium $name $dir stagePackage {*}$args
    set products {}
    set label ""
    set version ""
    set size 0
    foreach row [getPRDContents $medium stagePackage] {
        lassign $row product plabel pversion psize
        if {[llength $args] && [lsearch -exact $args $product] < 0} {
            continue
        }
        lappend products $product
        if {$label eq ""} {
            set label $plabel
            set version $pversion
        }
        if {[string is integer -strict $psize]} {
            incr size $psize
        }
    }
    set tree [file join $dir $name]
    if {[catch {registerPackage $name $label $tree $version $medium $size $products} msg]} {
        # Staged again: the record keeps its first registration.
        if {[catch {getPackageInfo $name}]} {
            error $msg
        }
    }
    return $tree
}

# The product home an existing response file names ([installer] home), or "".
proc installPackageResponseHome {file} {
    set f [open $file r]
    set text [read $f]
    close $f
    set section ""
    set home ""
    foreach line [split $text \n] {
        set line [string trim $line]
        if {[regexp {^\[(.*)\]$} $line -> name]} {
            set section [string tolower [string trim $name]]
        } elseif {$section eq "installer" && [regexp -nocase {^home\s*=\s*(.*)$} $line -> value]} {
            set home [string trim $value]
        }
    }
    return $home
}

proc installPackage {packages products args} {
    set interactive 0
    set respfile ""
    set record ""
    set home ""
    for {set i 0} {$i < [llength $args]} {incr i} {
        set option [lindex $args $i]
        switch -- $option {
            -interactive { set interactive 1 }
            -respfile - -record - -home {
                if {$i + 1 >= [llength $args]} {
                    error "installPackage: $option needs a value"
                }
                set value [lindex $args [incr i]]
                set [string range $option 1 end] $value
            }
            default {
                error "installPackage: unknown option $option"
            }
        }
    }
    set installed {}
    foreach name $packages {
        set info [getPackageInfo $name]
        set tree [lindex [lindex $info 0] 1]
        set file $respfile
        if {$file eq ""} {
            set file [file join $tree response.ini]
        }
        # Where the package goes: -home, else the response file's home, else
        # a directory of its own under the home's products/ (never the agent's
        # home itself unless chosen).
        set target $home
        if {$target eq "" && [file exists $file]} {
            set target [installPackageResponseHome $file]
        }
        if {$target eq "" && [info exists ::env(ZULMAR_HOME)]} {
            set target [file join $::env(ZULMAR_HOME) products $name]
        }
        # An existing response file is the installer's input and is never
        # written. Without one the answers are asked and written to a new one
        # (the record file of an interactive installation, else the named
        # file), which becomes the input.
        set answers ""
        set input $file
        if {![file exists $file]} {
            if {$interactive && $record ne ""} {
                set answers $record
            } else {
                set answers $file
            }
            createResponseFile $tree $answers $target installPackage
            set input $answers
        }
        # A response file that names no home gets it in a copy made for this run.
        set copy ""
        if {[installPackageResponseHome $input] eq ""} {
            set in [open $input r]
            set text [read $in]
            close $in
            set out [file tempfile copy]
            puts -nonewline $out "$text\n\[installer\]\nhome = $target\n"
            close $out
            set input $copy
        }
        # An interactive installation from an existing response file records
        # the answers it was given there (with the home the copy added), so
        # that the record says what was installed and can serve as a response
        # file later.
        if {$interactive && $record ne "" && $answers eq ""} {
            set in [open $input r]
            set text [read $in]
            close $in
            set out [open $record {WRONLY CREAT TRUNC} 0600]
            puts -nonewline $out $text
            close $out
            set answers $record
        }
        set where [installPackageResponseHome $input]
        set failed [catch {runInstaller $tree $input} msg options]
        if {$copy ne ""} {
            file delete -- $copy
        }
        if {$failed} {
            return -options $options $msg
        }
        lappend installed $name
        set ::installPackageHome($name) $where
        if {$record ne ""} {
            set out [open $record a]
            set line [list package $name tree $tree response $file home $::installPackageHome($name)]
            if {$answers eq $record} {
                set line "# $line"
            }
            puts $out $line
            close $out
        }
    }
    return $installed
}
