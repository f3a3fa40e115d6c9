# The layers of src/, lowest first; folders of one layer are separated by commas. A folder
# may include and link only folders of lower layers, and folders of one layer do not use
# each other.
set(TUNORA_LAYERS
    "platform"           # what replaces the operating system's interfaces
    "foundation"         # utilities, settings store, logger, version, text conversion
    "albumdb,net,backup" # the library's files, the network protocols, the archive
    "cddb"               # CDDB records and the CDDB client
    "cd,library"         # the CD player and its playback; exports and the library's jobs
    "widgets"            # controls and the help window the windows are built from
    "windows"            # the window units of the folders above (see tunora_file_rank)
    "ui"                 # the main window and the windows of the player itself
    "app"                # the globals' owner, start-up and the application object
    "tools,main")        # tunoractl and the player's main

# Sets out to the layer number of folder (0 for the lowest), or -1 when it has none.
function(tunora_layer_rank folder out)
    set(rank 0)
    foreach(layer IN LISTS TUNORA_LAYERS)
        string(REPLACE "," ";" names "${layer}")
        if(folder IN_LIST names)
            set(${out} ${rank} PARENT_SCOPE)
            return()
        endif()
        math(EXPR rank "${rank} + 1")
    endforeach()
    set(${out} -1 PARENT_SCOPE)
endfunction()

# Whether a file of a folder is a window unit: *FormUnit*, *DialogUnit*, *Gui*, or anything in
# widgets/. Window units go to the folder's window library.
function(tunora_is_window folder name out)
    if(name MATCHES "FormUnit|DialogUnit|Gui" OR folder STREQUAL "widgets")
        set(${out} TRUE PARENT_SCOPE)
    else()
        set(${out} FALSE PARENT_SCOPE)
    endif()
endfunction()

# Sets out to the rank of one file for the include check. The window units of the engine
# folders stand above every engine and below ui, in the order of their folders' layers
# (a library window may open an editor of albumdb, never the other way round); a window's
# rank is "windows" * 100 + its folder's rank, an engine file's its folder's rank * 100.
function(tunora_file_rank folder name out)
    tunora_layer_rank(${folder} rank)
    if(rank LESS 0)
        set(${out} -1 PARENT_SCOPE)
        return()
    endif()
    tunora_layer_rank(widgets widgetsRank)
    tunora_is_window(${folder} ${name} window)
    if(window AND rank LESS widgetsRank)
        tunora_layer_rank(windows windowsRank)
        math(EXPR value "${windowsRank} * 100 + ${rank}")
    else()
        math(EXPR value "${rank} * 100")
    endif()
    set(${out} ${value} PARENT_SCOPE)
endfunction()
