fT = gFld("<strong><i>The ZOV Network</i></strong>", "") 
insDoc(fT, gLnk("ZOV Home", "qf_san_view.htm")) 
