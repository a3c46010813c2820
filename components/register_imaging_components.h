#pragma once
// Makes the imaging components known to the class registry under their class ids.
void RegisterImagingComponents();
