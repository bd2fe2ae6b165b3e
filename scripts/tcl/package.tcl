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
#       Installs each registered package of the list into the product home
#       (-home, default $ZULMAR_HOME): writes the response file (asking
#       ZMCallback) when -interactive is given or the file does not exist yet,
#       runs the installer, and appends what was installed to the record file.
#       The products argument is kept for callers that pass one; the staged
#       tree says which products a package holds.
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

proc installPackage {packages products args} {
    set interactive 0
    set respfile ""
    set record ""
    set home ""
    if {[info exists ::env(ZULMAR_HOME)]} {
        set home $::env(ZULMAR_HOME)
    }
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
        if {$interactive || ![file exists $file]} {
            createResponseFile $tree $file $home installPackage
        }
        runInstaller $tree $file
        lappend installed $name
        if {$record ne ""} {
            set out [open $record a]
            puts $out [list package $name tree $tree response $file home $home]
            close $out
        }
    }
    return $installed
}
