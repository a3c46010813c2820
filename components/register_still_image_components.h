#pragma once
// Makes the components of still pictures known to the class registry under their class ids:
// ImageBuffer, ImageFile, Stopwatch, CircleShape and PointShape.
void RegisterStillImageComponents();
